// Internal: the channel operations the paging handlers share (see CPagingChannel.h).
#include "CPagingChannel.h"

#include <errno.h>

#include "AddrText.h"
#include "CChannelBudget.h"
#include "CControlSockets.h"
#include "CLogLimiter.h"
#include "CModelCall.h"
#include "CSocketHandle.h"
#include "cfg.h"
#include "zulib.h"
#include "zulog.h"

int32_t CPagingChannel::AttachFailed(const char* pTag)
{
    zu_log_err(TOLVANE_LOG_PREFIX "pModelCall or pSocketHandle is NULL", pTag, __LINE__);
    return -1;
}

// The node supplies the group, port and sources, and the result is written back to it whether or
// not the open succeeded. Failures are counted in the channel's statistics even when the limiter
// suppresses the log line.
int32_t CPagingChannel::OpenListen(int32_t nIndex, const char* pTag, CLogLimiter* pLimit)
{
    char szAddr[kAddrTextSize];
    int32_t nProtocol = m_pModelCall->GetProtocol(nIndex);
    int32_t nPort = m_pModelCall->GetPort(nIndex);
    zu_memset(szAddr, 0, sizeof(szAddr));
    m_pModelCall->GetAddr(nIndex, szAddr, sizeof(szAddr));
    // A channel with a source filter is joined to its senders only; without one, as always.
    uint32_t aSources[kMaxChannelSources];
    int32_t nSources = m_pModelCall->GetSources(nIndex, aSources, kMaxChannelSources);
    // Cleared first so that an error left by an earlier call is not recorded as the reason for
    // this one, and copied right after the open because the calls that follow may change errno.
    errno = 0;
    int32_t nSocket = nSources > 0
                          ? m_pSocketHandle->StartListenSources(nProtocol, szAddr, sizeof(szAddr),
                                                                nPort, aSources, nSources)
                          : m_pSocketHandle->StartListen(nProtocol, szAddr, sizeof(szAddr), nPort);
    const int nErrno = errno;
    if (nSocket < 0) {
        nSocket = -1;
    } else {
        // A refused size leaves the socket usable with the system's buffer; the channel opens
        // all the same.
        m_pSocketHandle->SetRecvBuffer(
            nSocket,
            cfg_get_int(CFG_SECTION_MULTICAST, CFG_KEY_RECV_BUFFER, CFG_RECV_BUFFER_DEFAULT));
    }
    m_pModelCall->SetSocketFd(nIndex, nSocket);
    CChannelStats* pStats = m_pModelCall->GetStats(nIndex);
    if (pStats != nullptr) pStats->OnListenOpened(nSocket < 0 ? nErrno : 0);
    // The limiter is asked only after a failure, so successful opens do not use up its allowance.
    if (nSocket < 0 && (pLimit == nullptr || pLimit->Admit(ZU_LOG_LEVEL_WARN, pTag, __LINE__))) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Listen %s:%d failed", pTag, __LINE__, szAddr, nPort);
    }
    return nSocket;
}

int32_t CPagingChannel::RejoinListen(int32_t nIndex, const char* pTag)
{
    int32_t nSocket = m_pModelCall->GetSocketFd(nIndex);
    if (nSocket < 0) return -1;
    char szAddr[kAddrTextSize];
    zu_memset(szAddr, 0, sizeof(szAddr));
    m_pModelCall->GetAddr(nIndex, szAddr, sizeof(szAddr));
    uint32_t aSources[kMaxChannelSources];
    int32_t nSources = m_pModelCall->GetSources(nIndex, aSources, kMaxChannelSources);
    if (nSources < 0) nSources = 0;
    if (m_pSocketHandle->JoinListenSources(m_pModelCall->GetProtocol(nIndex), nSocket, szAddr,
                                           sizeof(szAddr), aSources, nSources) == 0) {
        return 0;
    }
    zu_log_warn(TOLVANE_LOG_PREFIX "Rejoin %s:%d failed", pTag, __LINE__, szAddr,
                m_pModelCall->GetPort(nIndex));
    // CloseListen takes the group and port from the node and the descriptor from its argument. The
    // node is then marked as having no socket but set active again, so the channel stays in use
    // and can be opened afresh.
    CloseListen(nIndex, nSocket);
    m_pModelCall->SetSocketInvalid(nIndex);
    m_pModelCall->SetActive(nIndex, 1);
    return -1;
}

int32_t CPagingChannel::OpenChannelsThatFit(const char* pTag, CLogLimiter* pLimit, int32_t nControl,
                                            int32_t* pFit)
{
    // Sockets already held are added to the free descriptors, so running channels do not count
    // against themselves. With 5 free and 4 held there are 9 to share out; channels with a control
    // address need 3 each, so 3 fit, provided enough of them lie below FD_SETSIZE.
    const int32_t nFit = CChannelBudget::ChannelsThatFit(
        m_pModelCall, CChannelBudget::HeldByChannels(m_pModelCall, nControl));
    if (pFit != nullptr) *pFit = nFit;
    // Those beyond the fit first, so that what they give up is there for those within.
    for (int32_t i = nFit; m_pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nSocket = m_pModelCall->GetSocketFd(i);
        if (nSocket < 0) continue;
        // The number was saved above, so the node can forget the socket before it is closed. Only
        // the listen socket is given up here; an open relay socket of such a channel is left
        // alone.
        m_pModelCall->SetSocketFd(i, -1);
        CloseListen(i, nSocket);
    }
    int32_t nOpened = 0;
    for (int32_t i = 0; i < nFit && m_pModelCall->IsValidIndex(i) == 1; ++i) {
        // Channels that already have a listen socket keep it and are not counted. A failed open
        // does not end the loop, so later channels still get their turn.
        if (m_pModelCall->GetSocketFd(i) < 0 && OpenListen(i, pTag, pLimit) >= 0) ++nOpened;
    }
    return nOpened;
}

int32_t CPagingChannel::ReopenControl(CControlSockets* pControl, int32_t nFit)
{
    // A caller that has just run OpenChannelsThatFit can pass the fit it received and spare a
    // second count of the descriptors.
    if (nFit < 0) {
        nFit = CChannelBudget::ChannelsThatFit(
            m_pModelCall, CChannelBudget::HeldByChannels(m_pModelCall, pControl->Count()));
    }
    const CChannelBudget::Held stFree = CChannelBudget::FreeNow();
    // A control socket needs a descriptor within the process limit and below FD_SETSIZE, so the
    // smaller figure governs. With a limit of 100 and 60 free, nAll is 58 after the spare of 2 and
    // nWatched is 60, so 58 is passed.
    return pControl->Reopen(nFit, stFree.nAll < stFree.nWatched ? stFree.nAll : stFree.nWatched);
}

void CPagingChannel::CloseListen(int32_t nIndex, int32_t nFd)
{
    char szAddr[kAddrTextSize];
    zu_memset(szAddr, 0, sizeof(szAddr));
    m_pModelCall->GetAddr(nIndex, szAddr, sizeof(szAddr));
    m_pSocketHandle->CloseListen(m_pModelCall->GetProtocol(nIndex), nFd, szAddr, sizeof(szAddr),
                                 m_pModelCall->GetPort(nIndex));
}

int32_t CPagingChannel::CloseRelay(int32_t nIndex)
{
    int32_t nTransSocket = m_pModelCall->GetTransSocketFd(nIndex);
    if (nTransSocket < 0) return 0;
    m_pSocketHandle->CloseTrans(m_pModelCall->GetProtocol(nIndex), nTransSocket);
    m_pModelCall->SetTransSocketInvalid(nIndex);
    return 1;
}

// Everything is read through the GetLast calls, because the same index in the current list may
// name a different channel. For that reason the listen socket is not closed through this class's
// own CloseListen, which takes group, port and protocol from the current list.
void CPagingChannel::CloseLast(int32_t nIndex)
{
    int32_t nSocket = m_pModelCall->GetLastSocketFd(nIndex);
    int32_t nTransSocket = m_pModelCall->GetLastTransSocketFd(nIndex);
    int32_t nProtocol = m_pModelCall->GetLastProtocol(nIndex);
    if (nTransSocket >= 0) {
        m_pSocketHandle->CloseTrans(nProtocol, nTransSocket);
        // Marking the socket gone keeps a repeated call from closing a number that the system may
        // since have given to another descriptor.
        m_pModelCall->SetLastTransSocketInvalid(nIndex);
    }
    if (nSocket >= 0) {
        char szAddr[kAddrTextSize];
        int32_t nPort = m_pModelCall->GetLastPort(nIndex);
        zu_memset(szAddr, 0, sizeof(szAddr));
        m_pModelCall->GetLastAddr(nIndex, szAddr, sizeof(szAddr));
        m_pSocketHandle->CloseListen(nProtocol, nSocket, szAddr, sizeof(szAddr), nPort);
        m_pModelCall->SetLastSocketInvalid(nIndex);
    }
}
