// Internal: the refresh of the listen sockets after a network change, a paging handler of
// CTolvaneHandle, reached through OnConfigChanged for CFG_SECTION_NETWORK.
//
// A multicast membership belongs to the interface that carried the group's route when the
// socket joined. When that interface is deleted and created again (a VLAN, bridge or PPP link
// rebuilt by the network service), the socket stays joined to nothing and receives no more
// pages; joining the same socket again piles up dead memberships until the kernel refuses
// further joins (ENOBUFS). And a join with INADDR_ANY fails (ENODEV) while there is no multicast
// or default route, just after boot for instance. So every channel's listen socket is closed
// and a fresh one opened, and channels that have none are opened too. Nothing else of the
// channels changes: lists, call states, relay sockets, call ids, loopback ports, retry counts
// and timers stay as they are, so a page being relayed goes on once its datagrams arrive again.
//
// Runs on the MsgHandle thread with the resource lock held (OnMessage). The listen loop may be
// waiting on a read set that names the old sockets; OnConfigChanged wakes it once the refresh
// is done (CListenWake), which also lets the kernel release the closed sockets at once.
#include "CTolvaneHandle.h"

#include <new>

#include "CModelCall.h"
#include "LogTag.h"
#include "PagingChannel.h"
#include "zulog.h"

int32_t CTolvaneHandle::RefreshListen()
{
    PagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    CModelCall* pModelCall = oChannel.Model();
    // Every new socket is opened before any old one is closed, so that none takes an old one's
    // descriptor number: the listen loop may be waiting on the old numbers and must not mistake
    // a new socket for one it was told is readable. Without memory for the old numbers, each
    // old socket is closed right after its channel's new one is opened.
    int32_t nChannels = pModelCall->GetListenDataListSize();
    int32_t* pOld = nChannels > 0 ? new (std::nothrow) int32_t[nChannels] : nullptr;
    int32_t nOpened = 0;
    for (int32_t i = 0; i < nChannels && pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nOld = pModelCall->GetSocketFd(i);
        if (oChannel.OpenListen(i, TOLVANE_LOG_TAG) >= 0) ++nOpened;
        if (pOld != nullptr) {
            pOld[i] = nOld;
        } else if (nOld >= 0) {
            oChannel.CloseListen(i, nOld);
        }
    }
    if (pOld != nullptr) {
        for (int32_t i = 0; i < nChannels && pModelCall->IsValidIndex(i) == 1; ++i) {
            if (pOld[i] >= 0) oChannel.CloseListen(i, pOld[i]);
        }
        delete[] pOld;
    }
    zu_log_info(TOLVANE_LOG_PREFIX "Network changed, %d of %d listen sockets opened again",
                TOLVANE_LOG_HERE, nOpened, nChannels);
    return 0;
}
