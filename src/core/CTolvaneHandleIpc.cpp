// Internal: the IPC boundary of CTolvaneHandle: the two send operations and the routing of
// phone commands and broadcasts to their handlers.
//
// The routing runs on the MsgHandle thread under the resource lock (OnMessage); the sends run
// on the thread of the handler that reports, also under the resource lock, which guards the
// report outbox too. No handler reads the data of an incoming message.
#include "CTolvaneHandle.h"

#include <errno.h>
#include <time.h>

#include "CLogLimiter.h"
#include "CReportOutbox.h"
#include "LogTag.h"
#include "ipc.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// Broadcast ids of other services that have no name in the message catalogue: accepted and
// ignored, without a log line.
const int32_t kIgnoredBroadcasts[] = {2, 3, 7};

bool IsIgnoredBroadcast(int32_t nId)
{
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

// SendMsgToPhone's line for a report not delivered, under its tag.
void LogReportLost(int32_t nId, int32_t nCallId)
{
    CLogLimiter& cLimit = nId == MSG_REPORT_CONNECT ? g_cConnectLostLog : g_cReportLostLog;
    if (cLimit.Admit(ZU_LOG_LEVEL_ERR, "SendMsgToPhone", __LINE__)) {
        zu_log_err(TOLVANE_LOG_PREFIX "Report 0x%X not delivered, callid = %d", "SendMsgToPhone",
                   __LINE__, static_cast<unsigned int>(nId), nCallId);
    }
}

enum SendOutcome {
    kSent,
    kPhoneBusy,    // its queue is full: worth keeping, it drains as the phone reads
    kPhoneAbsent,  // nobody has its id, or its socket was left behind: nothing will read
    kSendFailed,   // anything else; sending it again would fail the same way
};

SendOutcome SendToPhone(int32_t nId, int32_t nParam1, int32_t nParam2, const void* pData,
                        int32_t nLen)
{
    // The service sets errno only on the failures it can name.
    errno = 0;
    // The service copies the data before it returns and never writes it.
    if (ipc_send(IPC_ID_PHONE, nId, nParam1, nParam2, const_cast<void*>(pData), nLen) == 0) {
        return kSent;
    }
    int nErr = errno;
    if (nErr == EAGAIN || nErr == EWOULDBLOCK || nErr == ENOBUFS) return kPhoneBusy;
    if (nErr == ENOENT || nErr == ECONNREFUSED) return kPhoneAbsent;
    return kSendFailed;
}

// Keeps a report the phone cannot take yet; a full outbox makes room as PushWhenFull says.
int32_t KeepReport(CReportOutbox* pOutbox, int32_t nId, int32_t nParam1, int32_t nParam2,
                   const void* pData, int32_t nLen)
{
    if (!pOutbox->IsFull()) return pOutbox->Push(nId, nParam1, nParam2, pData, nLen);
    return pOutbox->PushWhenFull(nId, nParam1, nParam2, pData, nLen);
}

}  // namespace

void CTolvaneHandle::FlushReports()
{
    if (m_pOutbox == nullptr) return;
    while (!m_pOutbox->IsEmpty()) {
        const CReportOutbox::Report& stReport = m_pOutbox->Front();
        SendOutcome eOutcome =
            SendToPhone(stReport.nId, stReport.nParam1, stReport.nParam2,
                        stReport.nLen > 0 ? stReport.aData : nullptr, stReport.nLen);
        if (eOutcome == kPhoneBusy) return;
        // A phone that went away while its reports waited gets none of them: a phone that
        // starts anew knows nothing of the calls they are about.
        if (eOutcome != kSent) LogReportLost(stReport.nId, stReport.nParam1);
        m_pOutbox->Pop();
    }
}

void CTolvaneHandle::FlushReportsSoon()
{
    if (m_pOutbox == nullptr || m_pOutbox->IsEmpty()) return;
    struct timespec stNow;
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    const int64_t nNowNs = static_cast<int64_t>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
    // A stopped phone refuses every try; one a 10 ms costs the relay nothing that shows.
    if (nNowNs - m_nLastListenFlushNs < 10000000) return;
    m_nLastListenFlushNs = nNowNs;
    FlushReports();
}

int32_t CTolvaneHandle::SendMsgToPhone(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                       int32_t nLen)
{
    // The phone never heard of a call whose connect a full outbox dropped.
    if (nId == MSG_REPORT_DISCONNECT && m_pOutbox != nullptr && m_pOutbox->TakeUnsent(nParam1)) {
        return 0;
    }
    FlushReports();
    if (m_pOutbox != nullptr && !m_pOutbox->IsEmpty()) {
        // Sending this one now could overtake a report made before it.
        if (KeepReport(m_pOutbox, nId, nParam1, nParam2, pData, nLen) == 0) {
            // Kept reports go out on the next tick: that one must wake the MsgHandle thread.
            m_nQuietTicks.store(0);
            return 0;
        }
        LogReportLost(nId, nParam1);
        return -1;
    }
    SendOutcome eOutcome = SendToPhone(nId, nParam1, nParam2, pData, nLen);
    if (eOutcome == kSent) return 0;
    // A phone that is not there is not written for: a connect that fails is made again by the
    // stream's next datagram, once a phone has registered.
    if (eOutcome == kPhoneBusy && m_pOutbox != nullptr &&
        KeepReport(m_pOutbox, nId, nParam1, nParam2, pData, nLen) == 0) {
        m_nQuietTicks.store(0);
        return 0;
    }
    LogReportLost(nId, nParam1);
    return -1;
}

int32_t CTolvaneHandle::SendMsgToBroad(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                       int32_t nLen)
{
    return ipc_broadcast(nId, nParam1, nParam2, pData, nLen);
}

int32_t CTolvaneHandle::OnTolvaneMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                         int32_t nLen)
{
    (void)nParam2;
    (void)pData;
    (void)nLen;
    switch (nId) {
        case MSG_READ_CALL: OnReadCall(nParam1); break;
        case MSG_HANGUP_CALL: OnHangupCall(nParam1); break;
        case MSG_HOLD_CALL: OnHoldCall(nParam1); break;
        case MSG_RESUME_CALL: OnResumeCall(nParam1); break;
        default:
            // Other ids of the phone's group are not ours to handle; ignored without a line.
            break;
    }
    return 0;
}

int32_t CTolvaneHandle::OnStatusMessage(int32_t nId, int32_t nParam1, int32_t nParam2)
{
    if (nId == MSG_QUERY_STATUS) {
        OnQueryStatus(nParam1, nParam2);
        return 0;
    }
    return OnBroadMessage(nId, nParam1, nParam2, nullptr, 0);
}

int32_t CTolvaneHandle::OnBroadMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                       int32_t nLen)
{
    (void)nParam2;
    (void)pData;
    (void)nLen;
    if (nId == MSG_CONFIG_CHANGED) return OnConfigChanged(nParam1);
    if (IsIgnoredBroadcast(nId)) return 0;
    if (nId == MSG_LOG_LEVEL) {
        zu_log_reset_level(nParam1);
        return 0;
    }
    zu_log_warn(TOLVANE_LOG_PREFIX "Unknown msg id %d", TOLVANE_LOG_HERE, nId);
    return 0;
}
