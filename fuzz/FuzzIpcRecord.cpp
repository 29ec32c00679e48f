// Fuzz target: IPC records handed to TolvaneIpcHandle, and the dispatch of what it queues.
//
// Input: a sequence of records, each a 16-bit size and that many bytes (header fields first;
// a short record is padded with zeros to the 20-byte header). The IPC service guarantees that a
// record holds at least its length field's bytes, so a length field larger than the bytes given
// is lowered to them; smaller ones, negative ones included, are kept. Each record goes through
// TolvaneIpcHandle (filter, log line, queued copy), then is dispatched with OnMessage exactly as
// the MsgHandle thread would, then the queue is emptied. No worker thread runs: the service is
// driven from this thread alone. Two channels are configured inside the private network
// namespace, so reloads and listen checks have real sockets to work on.
#include <stdint.h>
#include <string.h>

#include <climits>

#include <string>
#include <vector>

#include "CTolvaneHandle.h"
#include "FuzzSupport.h"
#include "MsgGroup.h"
#include "cfg_store.h"
#include "ipc_capture.h"
#include "tolvane/tolvane.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

const size_t kMaxRecords = 64;
const size_t kMaxRecordSize = 4096;
int g_nBaseFds = -1;

bool EndsWith(const std::string& s, const std::string& strEnd)
{
    return s.size() >= strEnd.size() &&
           s.compare(s.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// Ids of the timer group are the library's own (base ticks, due timers): a peer's record of
// that group is dropped with a warning.
bool IsInternalId(int32_t nId)
{
    return MsgGroupOf(nId) == kMsgGroupTimer;
}

// The drop's warning has a budget per second: past it the line is left out, and the next one
// admitted comes after a note that counts those left out.
void CheckInternalDropLines(const IPC_MSG* pMsg)
{
    std::vector<ZuLogLine> vLines = ZuLogCaptureLines();
    if (vLines.size() > 2) FuzzFail("TolvaneIpcHandle logged %zu lines for a drop", vLines.size());
    if (vLines.empty()) return;
    char szWant[128];
    snprintf(szWant, sizeof(szWant), "]: Drop ipc msg id 0x%X from id %d: internal to the library",
             static_cast<unsigned>(pMsg->id), pMsg->from);
    if (!EndsWith(vLines.back().strText, szWant)) {
        FuzzFail("drop line wrong: %s", vLines.back().strText.c_str());
    }
}

// A status query is answered only to its own sender (param1 equal to from, an id above 0);
// any other is dropped with a warning that has a budget per second, like the drop above.
bool IsForeignQuery(const IPC_MSG* pMsg)
{
    return pMsg->id == MSG_QUERY_STATUS && (pMsg->param1 != pMsg->from || pMsg->from < 1);
}

void CheckForeignQueryLines(const IPC_MSG* pMsg)
{
    std::vector<ZuLogLine> vLines = ZuLogCaptureLines();
    if (vLines.size() > 2) FuzzFail("TolvaneIpcHandle logged %zu lines for a query", vLines.size());
    if (vLines.empty()) return;
    char szWant[128];
    snprintf(szWant, sizeof(szWant), "]: Drop status query from id %d: answer to id %d", pMsg->from,
             pMsg->param1);
    if (!EndsWith(vLines.back().strText, szWant)) {
        FuzzFail("query drop line wrong: %s", vLines.back().strText.c_str());
    }
}

void CheckBoundaryLine(const IPC_MSG* pMsg, bool bQueued)
{
    std::vector<ZuLogLine> vLines = ZuLogCaptureLines();
    if (vLines.size() != 1) FuzzFail("TolvaneIpcHandle logged %zu lines", vLines.size());
    const std::string& s = vLines[0].strText;
    if (!bQueued) {
        if (!EndsWith(s, "]: Recv ipc from self"))
            FuzzFail("self filter line wrong: %s", s.c_str());
        return;
    }
    char szWant[256];
    snprintf(
        szWant, sizeof(szWant),
        "]: Recv ipc msg, \t\t\t\t id = 0x%X, from id = 0x%X, msg->param1 = 0x%X, "
        "msg->param2 = 0x%X, msg->len = %d",
        static_cast<unsigned>(pMsg->id), static_cast<unsigned>(pMsg->from),
        static_cast<unsigned>(pMsg->param1), static_cast<unsigned>(pMsg->param2),
        pMsg->len < INT32_MIN + IPC_MSG_HEADER_SIZE ? INT32_MIN : pMsg->len - IPC_MSG_HEADER_SIZE);
    if (!EndsWith(s, szWant)) FuzzFail("receive line wrong: %s", s.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    (void)pArgc;
    (void)pArgv;
    FuzzInit("fuzz_ipc_record", true);
    cfg_set_int(CFG_SECTION_NETWORK, 5, 1);
    cfg_set_string(CFG_SECTION_NETWORK, 21, "192.168.10.20");
    cfg_set_string(CFG_SECTION_MULTICAST, 17, "239.66.0.1:7001");
    cfg_set_string(CFG_SECTION_MULTICAST, 16, "Fuzz 0");
    cfg_set_string(CFG_SECTION_MULTICAST, 33, "239.66.0.2:7002");
    cfg_set_string(CFG_SECTION_MULTICAST, 32, "Fuzz 1");
    cfg_set_multicast_listen_num(2);
    IpcCaptureBegin();
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    if (pHandle == nullptr) FuzzFail("no handle");
    pHandle->OnMessage(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0);
    FuzzEndInput();
    g_nBaseFds = FuzzCountSockets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    FuzzReader in(pData, nSize);
    for (size_t nRecords = 0; !in.Empty() && nRecords < kMaxRecords; ++nRecords) {
        std::string strBytes = in.Bytes(in.U16() % kMaxRecordSize);
        std::vector<unsigned char> vRecord(strBytes.begin(), strBytes.end());
        if (vRecord.size() < IPC_MSG_HEADER_SIZE) vRecord.resize(IPC_MSG_HEADER_SIZE, 0);
        IPC_MSG stHead;
        memcpy(&stHead, vRecord.data(), sizeof(stHead));
        if (stHead.len > static_cast<int32_t>(vRecord.size())) {
            stHead.len = static_cast<int32_t>(vRecord.size());
            memcpy(vRecord.data(), &stHead, sizeof(stHead));
        }
        // An exact-size heap copy: AddMsg reading a byte past the record shows up at once.
        std::vector<unsigned char> vExact(vRecord.begin(),
                                          vRecord.begin() + (stHead.len > 20 ? stHead.len : 20));
        IPC_MSG* pMsg = reinterpret_cast<IPC_MSG*>(vExact.data());

        ZuLogCaptureClear();
        TolvaneIpcHandle(pMsg, nullptr);
        bool bFromSelf = stHead.from == IPC_ID_SELF && stHead.id <= MSG_LOG_LEVEL;
        bool bInternal = !bFromSelf && IsInternalId(stHead.id);
        bool bForeignQuery = !bFromSelf && !bInternal && IsForeignQuery(&stHead);
        bool bQueued = !bFromSelf && !bInternal && !bForeignQuery;
        if (bInternal) {
            CheckInternalDropLines(&stHead);
        } else if (bForeignQuery) {
            CheckForeignQueryLines(&stHead);
        } else {
            CheckBoundaryLine(&stHead, bQueued);
        }
        if (bQueued) {
            int32_t nLen = stHead.len < INT32_MIN + IPC_MSG_HEADER_SIZE
                               ? INT32_MIN
                               : stHead.len - IPC_MSG_HEADER_SIZE;
            pHandle->OnMessage(stHead.id, stHead.param1, stHead.param2,
                               nLen >= 1 ? IPC_MSG_DATA(pMsg) : nullptr, nLen);
        }
        pHandle->DelAllMsg();
        IpcCaptureClear();
        zu_log_reset_level(ZU_LOG_LEVEL_DEBUG);
    }
    int nFds = FuzzCountSockets();
    if (nFds != g_nBaseFds) FuzzFail("%d sockets open, %d at start", nFds, g_nBaseFds);
    FuzzEndInput();
    return 0;
}
