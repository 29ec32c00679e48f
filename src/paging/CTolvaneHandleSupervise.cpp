// Internal: stream supervision, paging handlers of CTolvaneHandle.
//
// A paging stream has no end marker; it simply stops. It is ended in two ways:
//  - every channel at once when the listen loop's wait saw no datagram on any listen socket
//    for 1.2 s, or failed (OnListenEventTimeout, OnListenEventError; ListenHandle thread);
//  - one channel at the fourth listen check after its last accepted datagram (OnCheckListen,
//    run by TIMER_CHECK_LISTEN about once a second; MsgHandle thread).
// Both run with the resource lock held, so they never overlap each other, the packet handler or
// the call-control and configuration handlers.
//
// Ending a channel's stream closes its relay socket and, only when one was open, reports
// MSG_REPORT_DISCONNECT with the channel's call id; the status always returns to
// CALL_STATUS_IDLE and the source-address list is emptied, so that the sender's next datagram
// opens a new call. Retry counts are left to the callers.
#include "CTolvaneHandle.h"

#include "CLogLimiter.h"
#include "CModelCall.h"
#include "CPagingChannel.h"
#include "LogTag.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// A channel's retry count stops here: the listen check that finds it at the limit ends the
// channel's stream (counts cycle 0, 1, 2, 3, 0).
const int32_t kRetryLimit = 3;

// Returns the channel to having no call: idle, and no sender known.
void ResetChannelCall(CModelCall* pModelCall, int32_t nIndex)
{
    pModelCall->SetCallStatus(pModelCall->GetCallId(nIndex), CALL_STATUS_IDLE);
    pModelCall->ResetSrcAddr(nIndex);
}

// A channel whose listen socket could not be opened (its port taken by another process, no
// route yet, descriptors exhausted) is tried again at every check, one line a second at most.
CLogLimiter g_cRetryListenLog(1);

}  // namespace

// MsgHandle thread, resource lock held. Opens the listen sockets that are missing, as far as
// whole channels fit (the control sockets following them), and wakes the listen wait for those that
// opened. Nothing is done while every channel has its socket.
void CTolvaneHandle::RetryMissingListen(CPagingChannel* pChannel)
{
    CModelCall* pModelCall = pChannel->Model();
    bool bMissing = false;
    for (int32_t i = 0; !bMissing && pModelCall->IsValidIndex(i) == 1; ++i) {
        bMissing = pModelCall->GetSocketFd(i) < 0;
    }
    if (!bMissing) return;
    int32_t nFit = 0;
    const int32_t nOpened = pChannel->OpenChannelsThatFit(TOLVANE_LOG_TAG, &g_cRetryListenLog,
                                                          m_oControl.Count(), &nFit);
    // The channels that now fit get their control sockets, and one that no longer fits gives
    // its up with its listen socket. Otherwise the set stays: a stop queued on it is kept.
    const bool bControl = m_oControl.HasBeyond(nFit);
    if (nOpened > 0 || bControl) pChannel->ReopenControl(&m_oControl, nFit);
    if (nOpened > 0 || bControl) m_oListenWake.Signal();
}

// ListenHandle thread, resource lock held. The three set pointers are not used. 0; -1 when a
// singleton is missing.
int32_t CTolvaneHandle::OnListenEventTimeout(void* pReadSet, void* pWriteSet, void* pExceptSet)
{
    (void)pReadSet;
    (void)pWriteSet;
    (void)pExceptSet;
    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    CModelCall* pModelCall = oChannel.Model();
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        if (oChannel.CloseRelay(i) == 1) {
            int32_t nCallId = pModelCall->GetCallId(i);
            zu_log_debug(TOLVANE_LOG_PREFIX "Report disconnect, callid = %d", TOLVANE_LOG_HERE,
                         nCallId);
            SendMsgToPhone(MSG_REPORT_DISCONNECT, nCallId, 0, nullptr, 0);
        }
        ResetChannelCall(pModelCall, i);
    }
    return 0;
}

// A failed wait ends every stream like a time-out, and logs like one.
int32_t CTolvaneHandle::OnListenEventError(void* pReadSet, void* pWriteSet, void* pExceptSet)
{
    return OnListenEventTimeout(pReadSet, pWriteSet, pExceptSet);
}

// MsgHandle thread, resource lock held. Counts every channel's checks since its last datagram
// (the listen loop resets the count to 0 per datagram received) and ends the stream of a
// channel at the fourth: counts cycle 0, 1, 2, 3, 0. 0; -1 when a singleton is missing.
int32_t CTolvaneHandle::OnCheckListen()
{
    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    CModelCall* pModelCall = oChannel.Model();
    RetryMissingListen(&oChannel);
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nRetryCnt = pModelCall->GetRetryCnt(i);
        if (nRetryCnt < kRetryLimit) {
            pModelCall->SetRetryCnt(i, nRetryCnt + 1);
            continue;
        }
        pModelCall->ResetRetryCnt(i);
        if (oChannel.CloseRelay(i) == 1) {
            SendMsgToPhone(MSG_REPORT_DISCONNECT, pModelCall->GetCallId(i), 0, nullptr, 0);
        }
        ResetChannelCall(pModelCall, i);
    }
    return 0;
}
