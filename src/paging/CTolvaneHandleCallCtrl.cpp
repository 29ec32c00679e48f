// Internal: call control by the phone, paging handlers of CTolvaneHandle.
//
// The phone names a call by its call id (param1 of MSG_READ_CALL, MSG_HOLD_CALL,
// MSG_RESUME_CALL, MSG_HANGUP_CALL). Read and resume set CALL_STATUS_TALKING, which makes the
// listen loop relay; hold sets CALL_STATUS_HOLD, which makes it drop, with the relay socket
// left open so that a resume relays again. A hang-up closes the relay socket and marks the call
// CALL_STATUS_FINISHED without a report; the sender stays listed, so the listen loop drops its
// further datagrams until the channel is ended by silence.
//
// All four run on the MsgHandle thread with the resource lock held (OnMessage), so a command
// always falls between two passes of the listen loop. A call id that no channel carries changes
// nothing.
#include "CTolvaneHandle.h"

#include "CModelCall.h"
#include "CPagingChannel.h"
#include "LogTag.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// Statuses up to this one are no call the phone has taken (CALL_STATUS_IDLE,
// CALL_STATUS_INCOMING and the unused 2): a hang-up passes over them. Every status above it can
// be hung up.
const int32_t kLastUnansweredStatus = 2;

// The result of SetCallStatus: 0, or -1 for a call id that no channel carries; -1 with the
// tag's error line when the model is missing.
int32_t SetStatusOfCall(const char* pTag, int32_t nCallId, int32_t nStatus)
{
    CModelCall* pModelCall = CModelCall::GetInstance();
    if (pModelCall == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "pModelCall is NULL", pTag, __LINE__);
        return -1;
    }
    return pModelCall->SetCallStatus(nCallId, nStatus);
}

}  // namespace

int32_t CTolvaneHandle::OnReadCall(int32_t nCallId)
{
    return SetStatusOfCall(TOLVANE_LOG_TAG, nCallId, CALL_STATUS_TALKING);
}

int32_t CTolvaneHandle::OnHoldCall(int32_t nCallId)
{
    return SetStatusOfCall(TOLVANE_LOG_TAG, nCallId, CALL_STATUS_HOLD);
}

int32_t CTolvaneHandle::OnResumeCall(int32_t nCallId)
{
    return SetStatusOfCall(TOLVANE_LOG_TAG, nCallId, CALL_STATUS_TALKING);
}

// nCallId -1 hangs up every call. Only a call past CALL_STATUS_INCOMING (talking, held or
// already finished) is hung up: one not yet read is left to end by silence. 0; -1 when a
// singleton is missing.
int32_t CTolvaneHandle::OnHangupCall(int32_t nCallId)
{
    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    CModelCall* pModelCall = oChannel.Model();
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nCurCallId = pModelCall->GetCallId(i);
        int32_t nCurCallStatus = pModelCall->GetCallStatus(nCurCallId);
        if (nCallId != -1 && nCallId != nCurCallId) continue;

        zu_log_debug(TOLVANE_LOG_PREFIX "%d nCurCallStatus = %d", TOLVANE_LOG_HERE, nCallId,
                     nCurCallStatus);
        if (nCurCallStatus <= kLastUnansweredStatus) continue;

        // A call a reload left without a relay socket is finished all the same.
        oChannel.CloseRelay(i);  // sets CALL_STATUS_IDLE when one was open, overridden next
        pModelCall->SetCallStatus(nCurCallId, CALL_STATUS_FINISHED);
        zu_log_debug(TOLVANE_LOG_PREFIX "%d SetCallStatus Finished", TOLVANE_LOG_HERE, nCallId);
    }
    return 0;
}
