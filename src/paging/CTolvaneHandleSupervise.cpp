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

#include "CModelCall.h"
#include "CSocketHandle.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// A channel's retry count stops here: the listen check that finds it at the limit ends the
// channel's stream (counts cycle 0, 1, 2, 3, 0).
const int32_t kRetryLimit = 3;

// Closes the channel's relay socket if it has one. 1 and *pCallId set to the channel's call id
// when a socket was open (the caller then reports the disconnect), 0 otherwise. The close is
// not checked: the socket is marked gone all the same (the adapter logs a failure).
int32_t CloseChannelRelay(CModelCall* pModelCall, CSocketHandle* pSocketHandle, int32_t nIndex,
                          int32_t* pCallId) {
    int32_t nTransSocket = pModelCall->GetTransSocketFd(nIndex);
    int32_t nProtocol = pModelCall->GetProtocol(nIndex);
    if (nTransSocket < 0) return 0;
    pSocketHandle->CloseTrans(nProtocol, nTransSocket);
    pModelCall->SetTransSocketInvalid(nIndex);
    *pCallId = pModelCall->GetCallId(nIndex);
    return 1;
}

// Returns the channel to having no call: idle, and no sender known.
void ResetChannelCall(CModelCall* pModelCall, int32_t nIndex) {
    pModelCall->SetCallStatus(pModelCall->GetCallId(nIndex), CALL_STATUS_IDLE);
    pModelCall->ResetSrcAddr(nIndex);
}

}  // namespace

// ListenHandle thread, resource lock held. The three set pointers are not used. 0; -1 when a
// singleton is missing.
int32_t CTolvaneHandle::OnListenEventTimeout(void* pReadSet, void* pWriteSet, void* pExceptSet) {
    (void)pReadSet;
    (void)pWriteSet;
    (void)pExceptSet;
    CModelCall* pModelCall = CModelCall::GetInstance();
    CSocketHandle* pSocketHandle = CSocketHandle::GetInstance();
    if (pModelCall == NULL || pSocketHandle == NULL) {
        zu_log_err(TOLVANE_LOG_PREFIX "pModelCall or pSocketHandle is NULL",
                   "OnListenEventTimeout", __LINE__);
        return -1;
    }
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nCallId = -1;
        if (CloseChannelRelay(pModelCall, pSocketHandle, i, &nCallId) == 1) {
            zu_log_debug(TOLVANE_LOG_PREFIX "Report disconnect, callid = %d",
                         "OnListenEventTimeout", __LINE__, nCallId);
            SendMsgToPhone(MSG_REPORT_DISCONNECT, nCallId, 0, NULL, 0);
        }
        ResetChannelCall(pModelCall, i);
    }
    return 0;
}

// A failed wait ends every stream like a time-out, and logs like one.
int32_t CTolvaneHandle::OnListenEventError(void* pReadSet, void* pWriteSet, void* pExceptSet) {
    return OnListenEventTimeout(pReadSet, pWriteSet, pExceptSet);
}

// MsgHandle thread, resource lock held. Counts every channel's checks since its last datagram
// (the listen loop resets the count to 0 per datagram received) and ends the stream of a
// channel at the fourth: counts cycle 0, 1, 2, 3, 0. 0; -1 when a singleton is missing.
int32_t CTolvaneHandle::OnCheckListen() {
    CModelCall* pModelCall = CModelCall::GetInstance();
    CSocketHandle* pSocketHandle = CSocketHandle::GetInstance();
    if (pModelCall == NULL || pSocketHandle == NULL) {
        zu_log_err(TOLVANE_LOG_PREFIX "pModelCall or pSocketHandle is NULL", "OnCheckListen",
                   __LINE__);
        return -1;
    }
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nRetryCnt = pModelCall->GetRetryCnt(i);
        if (nRetryCnt < kRetryLimit) {
            pModelCall->SetRetryCnt(i, nRetryCnt + 1);
            continue;
        }
        pModelCall->ResetRetryCnt(i);
        int32_t nCallId = -1;
        if (CloseChannelRelay(pModelCall, pSocketHandle, i, &nCallId) == 1) {
            SendMsgToPhone(MSG_REPORT_DISCONNECT, nCallId, 0, NULL, 0);
        }
        ResetChannelCall(pModelCall, i);
    }
    return 0;
}
