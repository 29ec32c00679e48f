// Internal: the IPC boundary of CTolvaneHandle: the two send operations and the routing of
// phone commands and broadcasts to their handlers.
//
// The routing runs on the MsgHandle thread under the resource lock (OnMessage); the sends run
// on the thread of the handler that reports, also under the resource lock. No handler reads the
// data of an incoming message.
#include "CTolvaneHandle.h"

#include "CLogLimiter.h"
#include "ipc.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// Broadcast ids of other services that have no name in the message catalogue: accepted and
// ignored, without a log line.
const int32_t kIgnoredBroadcasts[] = {2, 3, 7};

bool IsIgnoredBroadcast(int32_t nId) {
    for (int32_t nIgnored : kIgnoredBroadcasts) {
        if (nId == nIgnored) return true;
    }
    return false;
}

// A phone that does not read makes every report fail, and the listen loop tries a connect
// report again with every datagram of a stream: one line a second for those, the default
// budget for the others.
CLogLimiter g_cConnectLostLog(1);
CLogLimiter g_cReportLostLog;

}  // namespace

int32_t CTolvaneHandle::SendMsgToPhone(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                       int32_t nLen) {
    int32_t nRet = ipc_send(IPC_ID_PHONE, nId, nParam1, nParam2, pData, nLen);
    if (nRet != 0) {
        CLogLimiter& cLimit = nId == MSG_REPORT_CONNECT ? g_cConnectLostLog : g_cReportLostLog;
        if (cLimit.Admit(ZU_LOG_LEVEL_ERR, "SendMsgToPhone", __LINE__)) {
            zu_log_err(TOLVANE_LOG_PREFIX "Report 0x%X not delivered, callid = %d",
                       "SendMsgToPhone", __LINE__, static_cast<unsigned int>(nId), nParam1);
        }
    }
    return nRet;
}

int32_t CTolvaneHandle::SendMsgToBroad(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                       int32_t nLen) {
    return ipc_broadcast(nId, nParam1, nParam2, pData, nLen);
}

int32_t CTolvaneHandle::OnTolvaneMessage(int32_t nId, int32_t nParam1, int32_t nParam2,
                                         void* pData, int32_t nLen) {
    (void)nParam2;
    (void)pData;
    (void)nLen;
    switch (nId) {
        case MSG_READ_CALL:
            OnReadCall(nParam1);
            break;
        case MSG_HANGUP_CALL:
            OnHangupCall(nParam1);
            break;
        case MSG_HOLD_CALL:
            OnHoldCall(nParam1);
            break;
        case MSG_RESUME_CALL:
            OnResumeCall(nParam1);
            break;
        default:
            // Other ids of the phone's group are not ours to handle; ignored without a line.
            break;
    }
    return 0;
}

int32_t CTolvaneHandle::OnBroadMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                       int32_t nLen) {
    (void)nParam2;
    (void)pData;
    (void)nLen;
    if (nId == MSG_CONFIG_CHANGED) return OnConfigChanged(nParam1);
    if (IsIgnoredBroadcast(nId)) return 0;
    if (nId == MSG_LOG_LEVEL) {
        zu_log_reset_level(nParam1);
        return 0;
    }
    zu_log_warn(TOLVANE_LOG_PREFIX "Unknown msg id %d", "OnBroadMessage", __LINE__, nId);
    return 0;
}
