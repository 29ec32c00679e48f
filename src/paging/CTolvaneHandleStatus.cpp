// Internal: the status query, a paging handler of CTolvaneHandle: the channels' figures as one
// MSG_REPORT_STATUS record to the IPC id that asked.
//
// Runs on the MsgHandle thread under the resource lock, like every handler of a queued message,
// so the listen pass is between two datagrams while the record is made; the record is sent
// without waiting (ipc_send never blocks), so an asker that does not read costs the receiver
// nothing but the record's making.
#include "CTolvaneHandle.h"

#include <errno.h>

#include <new>

#include "CLogLimiter.h"
#include "CModelCall.h"
#include "LogTag.h"
#include "ipc.h"
#include "tolvane/tolvane.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// An asker sets the rate of these: one query, one record.
CLogLimiter g_cStatusLostLog;
CLogLimiter g_cStatusMemLog;

}  // namespace

int32_t CTolvaneHandle::OnQueryStatus(int32_t nAnswerId, int32_t nFirst)
{
    CModelCall* pModelCall = CModelCall::GetInstance();
    if (pModelCall == nullptr || nAnswerId < 1 || nFirst < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    const int32_t nMaxLen = static_cast<int32_t>(
        sizeof(TolvaneStatusHeader) + TOLVANE_STATUS_MAX_CHANNELS * sizeof(TolvaneChannelStatus));
    // Made per query, not kept: queries are rare and the record is the size of a few call
    // records per channel.
    unsigned char* pRecord = new (std::nothrow) unsigned char[nMaxLen];
    if (pRecord == nullptr) {
        if (g_cStatusMemLog.Admit(ZU_LOG_LEVEL_ERR, TOLVANE_LOG_HERE)) {
            zu_log_err(TOLVANE_LOG_PREFIX "No memory for the status of id %d", TOLVANE_LOG_HERE,
                       nAnswerId);
        }
        return -1;
    }
    zu_memset(pRecord, 0, nMaxLen);
    TolvaneStatusHeader* pHeader = reinterpret_cast<TolvaneStatusHeader*>(pRecord);
    TolvaneChannelStatus* aChannels =
        reinterpret_cast<TolvaneChannelStatus*>(pRecord + sizeof(TolvaneStatusHeader));
    int32_t nChannels =
        pModelCall->FillStatus(nFirst, pHeader, aChannels, TOLVANE_STATUS_MAX_CHANNELS);
    if (nChannels < 0) nChannels = 0;
    pHeader->nVersion = TOLVANE_STATUS_VERSION;
    pHeader->nHeaderSize = static_cast<int32_t>(sizeof(TolvaneStatusHeader));
    pHeader->nChannelSize = static_cast<int32_t>(sizeof(TolvaneChannelStatus));
    pHeader->nChannels = nChannels;
    const int32_t nLen = static_cast<int32_t>(sizeof(TolvaneStatusHeader) +
                                              nChannels * sizeof(TolvaneChannelStatus));
    errno = 0;
    int32_t nRet =
        ipc_send(nAnswerId, MSG_REPORT_STATUS, nFirst, pHeader->nTotalChannels, pRecord, nLen);
    if (nRet != 0 && g_cStatusLostLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Status for id %d not delivered, errno %d", TOLVANE_LOG_HERE,
                    nAnswerId, errno);
    }
    delete[] pRecord;
    return nRet == 0 ? 0 : -1;
}
