// Internal: the end of a page said by its sender, a paging handler of CTolvaneHandle.
//
// A channel with a control address (control.N) has a control socket beside its listen socket
// (CControlSockets). A paging sender sends a stop there right after the last datagram of its
// page; the call then ends at once, as silence would have ended it some seconds later: relay
// socket closed, MSG_REPORT_DISCONNECT when one was open, the channel idle with no sender
// known. Silence still ends every call whose stop is lost or never sent.
//
// The stop is taken only from the sender that opened the call (its address is in the channel's
// source-address list): anyone who can reach the group could send one. A start changes nothing
// (the first datagram of the page opens the call). The second copy of a stop, which senders
// send as a matter of course, finds the channel idle and changes nothing either. A datagram of
// another size or command, a forged stop and a stop for another group are ignored and counted,
// with a rate-limited warning; a stop for another group on a control address that several
// channels share is what every other channel of that address receives, and is not counted.
//
// Runs on the ListenHandle thread with the resource lock held, after the pass's datagrams have
// been handled. A pass takes one datagram per channel, so a page's last datagrams can still be
// queued behind it when its stop arrives (a loop that fell behind): a control datagram then
// waits in its socket until the channel's listen socket is empty, so that those datagrams are
// relayed under the call, rather than opening a new call after the stop has ended it.
#include "CTolvaneHandle.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include "AddrText.h"
#include "CLogLimiter.h"
#include "CModelCall.h"
#include "CPagingChannel.h"
#include "ControlDatagram.h"
#include "LogTag.h"
#include "tolvane/tolvane.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// Larger than either form, so that a longer datagram, cut to the buffer, still reads as too
// long.
const int32_t kControlBufSize = 64;

// A sender on the network sets the rate of these.
CLogLimiter g_cIgnoredLog;
CLogLimiter g_cRecvFailedLog;

// The channel's group as an address in host byte order; 0 when its text is not one.
uint32_t GroupOf(const char* pAddr)
{
    uint32_t nAddr = 0;
    return ParseDottedQuad(pAddr, &nAddr) == 0 ? ntohl(nAddr) : 0;
}

// Whether channel nIndex's listen socket still holds a datagram. A socket the wait does not
// watch (an inactive channel) never counts: what it holds would never be taken, and the control
// datagram waiting behind it would keep every wait returning at once.
// REQUIRES: IsValidIndex(nIndex) has just returned 1.
bool HasQueuedDatagram(CModelCall* pModelCall, int32_t nIndex)
{
    const int32_t nFd = pModelCall->GetSocketFd(nIndex);
    if (nFd < 0 || pModelCall->GetActive(nIndex) != 1) return false;
    int nQueued = 0;
    return ioctl(nFd, FIONREAD, &nQueued) == 0 && nQueued > 0;
}

}  // namespace

int32_t CTolvaneHandle::OnListenEventControl(void* pReadSet)
{
    if (pReadSet == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    CModelCall* pModelCall = oChannel.Model();
    CSocketHandle* pSocketHandle = oChannel.Sockets();
    const fd_set* pSet = static_cast<const fd_set*>(pReadSet);

    unsigned char aBuf[kControlBufSize];
    char szSrcAddr[kAddrTextSize];
    for (int32_t k = 0; k < m_oControl.Count(); ++k) {
        const CControlSockets::Entry* pEntry = m_oControl.At(k);
        if (!FD_ISSET(pEntry->nFd, pSet)) continue;
        const int32_t i = pEntry->nIndex;
        const bool bChannel = pModelCall->IsValidIndex(i) == 1;
        if (bChannel && HasQueuedDatagram(pModelCall, i)) continue;  // read at a later pass
        zu_memset(szSrcAddr, 0, sizeof(szSrcAddr));
        const int32_t nLen = pSocketHandle->RecvListenData(
            PROTOCOL_MULTICAST, pEntry->nFd, pEntry->szAddr, sizeof(pEntry->szAddr), pEntry->nPort,
            aBuf, kControlBufSize, szSrcAddr, kAddrTextSize);
        if (nLen < 0) {
            // The adapter has said why (a size it refuses, or the receive failed).
            if (g_cRecvFailedLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
                zu_log_warn(TOLVANE_LOG_PREFIX "Recv control data on %s:%d failed",
                            TOLVANE_LOG_HERE, pEntry->szAddr, pEntry->nPort);
            }
            m_oControl.CountIgnored();
            continue;
        }
        if (!bChannel || pModelCall->IsValidIndex(i) != 1) continue;
        const ControlVerdict eVerdict =
            JudgeControlDatagram(aBuf, nLen, GroupOf(pModelCall->GetAddrRef(i)),
                                 pModelCall->GetPort(i), pEntry->bSoleChannel);
        const int32_t nCallId = pModelCall->GetCallId(i);
        if (eVerdict == kControlVerdictStart ||
            (eVerdict == kControlVerdictOtherGroup && !pEntry->bSoleChannel)) {
            continue;
        }
        const bool bCallOpen = pModelCall->GetTransSocketFd(i) >= 0 ||
                               pModelCall->GetCallStatus(nCallId) != CALL_STATUS_IDLE;
        if (eVerdict == kControlVerdictStop && !bCallOpen) continue;  // the second copy
        if (eVerdict == kControlVerdictStop &&
            pModelCall->IsSrcAddrMatched(i, szSrcAddr, kAddrTextSize, 0) != 0) {
            if (oChannel.CloseRelay(i) == 1) {
                zu_log_debug(TOLVANE_LOG_PREFIX "Report disconnect, callid = %d", TOLVANE_LOG_HERE,
                             nCallId);
                SendMsgToPhone(MSG_REPORT_DISCONNECT, nCallId, 0, nullptr, 0);
            }
            pModelCall->SetCallStatus(nCallId, CALL_STATUS_IDLE);
            pModelCall->ResetSrcAddr(i);
            pModelCall->ResetRetryCnt(i);
            zu_log_info(TOLVANE_LOG_PREFIX "Stop from %s on %s:%d ended call %d", TOLVANE_LOG_HERE,
                        szSrcAddr, pEntry->szAddr, pEntry->nPort, nCallId);
            continue;
        }
        const uint32_t nIgnored = m_oControl.CountIgnored();
        if (g_cIgnoredLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
            zu_log_warn(TOLVANE_LOG_PREFIX
                        "Control datagram from %s on %s:%d ignored (%s), %u ignored in all",
                        TOLVANE_LOG_HERE, szSrcAddr, pEntry->szAddr, pEntry->nPort,
                        eVerdict == kControlVerdictStop ? "not the sender of the call"
                                                        : ControlVerdictName(eVerdict),
                        nIgnored);
        }
    }
    return 0;
}
