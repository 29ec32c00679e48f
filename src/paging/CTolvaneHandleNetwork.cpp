// Internal: the refresh of the listen sockets after a network change, a paging handler of
// CTolvaneHandle, reached through OnConfigChanged for CFG_SECTION_NETWORK.
//
// A multicast membership belongs to the interface that carried the group's route when the
// socket joined. When that interface is deleted and created again (a VLAN, bridge or PPP link
// rebuilt by the network service), the socket stays joined to nothing and receives no more
// pages; joining the same socket again piles up dead memberships until the kernel refuses
// further joins (ENOBUFS). And a join with INADDR_ANY fails (ENODEV) while there is no multicast
// or default route, just after boot for instance. So every channel's listen socket is closed
// and a fresh one opened, and channels that have none are opened too; a socket still joined
// on the interface the route takes now is kept as it is (IsMembershipAlive). A replaced socket
// leaves the group as soon as its replacement has joined, and what it still holds is handled
// before it is closed (DrainRetiredListen). Nothing else of the
// channels changes: lists, call states, relay sockets, call ids, loopback ports, retry counts
// and timers stay as they are, so a page being relayed goes on once its datagrams arrive again.
//
// Runs on the MsgHandle thread with the resource lock held (OnMessage). The listen loop may be
// waiting on a read set that names the old sockets; OnConfigChanged wakes it once the refresh
// is done (CListenWake), which also lets the kernel release the closed sockets at once.
#include "CTolvaneHandle.h"

#include <poll.h>
#include <sys/select.h>

#include <new>

#include "AddrText.h"
#include "CAdapterMuticast.h"
#include "CModelCall.h"
#include "CPagingChannel.h"
#include "CSocketHandle.h"
#include "LogTag.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// Datagrams taken from one retired socket at most: its receive queue holds what arrived before
// it left the group, a few at the paging rate; the bound keeps a flood from holding the refresh.
const int32_t kMaxDrained = 256;

bool IsReadableNow(int32_t nFd)
{
    struct pollfd stPoll;
    stPoll.fd = nFd;
    stPoll.events = POLLIN;
    stPoll.revents = 0;
    return poll(&stPoll, 1, 0) == 1 && (stPoll.revents & POLLIN) != 0;
}

// A socket still joined on the interface the group's route takes now has nothing to mend: it
// is kept, queue and all, so that a change record that changed nothing for it (a storm of
// them from a local peer, a route added elsewhere) costs one probe and loses nothing. A socket
// whose interface was deleted and made again is a member of the dead one only, and is
// replaced.
bool IsMembershipAlive(CModelCall* pModelCall, int32_t nIndex, int32_t nFd)
{
    CAdapterMuticast* pAdapter = CAdapterMuticast::GetInstance();
    if (pAdapter == nullptr || pModelCall->GetProtocol(nIndex) != PROTOCOL_MULTICAST) return false;
    char szAddr[kAddrTextSize];
    zu_memset(szAddr, 0, sizeof(szAddr));
    pModelCall->GetAddr(nIndex, szAddr, sizeof(szAddr));
    return pAdapter->ProbeMembership(nFd, szAddr, sizeof(szAddr), pModelCall->GetPort(nIndex)) == 1;
}

// The old socket of channel nIndex stops taking the group's datagrams the moment its
// replacement has joined, so that the two queues overlap by no more than the two calls between
// the join and the leave. Leaving is all: the socket stays open until it has been drained.
void LeaveGroup(CModelCall* pModelCall, int32_t nIndex, int32_t nFd)
{
    CAdapterMuticast* pAdapter = CAdapterMuticast::GetInstance();
    if (pAdapter == nullptr || pModelCall->GetProtocol(nIndex) != PROTOCOL_MULTICAST) return;
    char szAddr[kAddrTextSize];
    zu_memset(szAddr, 0, sizeof(szAddr));
    pModelCall->GetAddr(nIndex, szAddr, sizeof(szAddr));
    pAdapter->ExitMuticast(nFd, szAddr, sizeof(szAddr), pModelCall->GetPort(nIndex));
}

}  // namespace

// What the retired socket of channel nIndex still holds arrived before its replacement joined:
// it is handled as the listen loop would handle it (reported, relayed or dropped), with the
// channel pointing at the old socket for the while, and the socket is closed. Without this a
// refresh lost every datagram waiting on the old sockets (65 of 10,000 during a storm of
// network-change records).
void CTolvaneHandle::DrainRetiredListen(int32_t nIndex, int32_t nOldFd)
{
    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return;
    CModelCall* pModelCall = oChannel.Model();
    const int32_t nNewFd = pModelCall->GetSocketFd(nIndex);
    if (nOldFd < FD_SETSIZE) {
        pModelCall->SetSocketFd(nIndex, nOldFd);
        fd_set stSet;
        for (int32_t n = 0; n < kMaxDrained && IsReadableNow(nOldFd); ++n) {
            FD_ZERO(&stSet);
            FD_SET(nOldFd, &stSet);
            OnListenEventRecvData(&stSet, nullptr, nullptr);
        }
        pModelCall->SetSocketFd(nIndex, nNewFd);
    }
    // The group is left already: a plain close, not CloseListen's leave and close.
    oChannel.Sockets()->CloseTrans(pModelCall->GetProtocol(nIndex), nOldFd);
}

int32_t CTolvaneHandle::RefreshListen()
{
    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    CModelCall* pModelCall = oChannel.Model();
    // Every new socket is opened before any old one is closed, so that none takes an old one's
    // descriptor number: the listen loop may be waiting on the old numbers and must not mistake
    // a new socket for one it was told is readable. Without memory for the old numbers, each
    // old socket is closed right after its channel's new one is opened.
    int32_t nChannels = pModelCall->GetListenDataListSize();
    int32_t* pOld = nChannels > 0 ? new (std::nothrow) int32_t[nChannels] : nullptr;
    int32_t nOpened = 0;
    int32_t nKept = 0;
    for (int32_t i = 0; i < nChannels && pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nOld = pModelCall->GetSocketFd(i);
        if (nOld >= 0 && IsMembershipAlive(pModelCall, i, nOld)) {
            if (pOld != nullptr) pOld[i] = -1;
            ++nKept;
            continue;
        }
        if (oChannel.OpenListen(i, TOLVANE_LOG_TAG) >= 0) ++nOpened;
        if (pOld != nullptr) {
            pOld[i] = nOld;
            if (nOld >= 0) LeaveGroup(pModelCall, i, nOld);
        } else if (nOld >= 0) {
            oChannel.CloseListen(i, nOld);
        }
    }
    if (pOld != nullptr) {
        for (int32_t i = 0; i < nChannels && pModelCall->IsValidIndex(i) == 1; ++i) {
            if (pOld[i] >= 0) DrainRetiredListen(i, pOld[i]);
        }
        delete[] pOld;
    }
    zu_log_info(TOLVANE_LOG_PREFIX "Network changed, %d of %d listen sockets opened again",
                TOLVANE_LOG_HERE, nOpened + nKept, nChannels);
    return 0;
}
