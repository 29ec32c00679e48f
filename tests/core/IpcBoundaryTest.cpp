// The IPC boundary: what TolvaneIpcHandle queues (self-filter, lengths, copies), its log lines,
// and the two send operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "CLogLimiter.h"
#include "CoreTestUtil.h"
#include "ipc_capture.h"
#include "ipc_host.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// A record as the IPC service hands it over: header with the given total length, then the data
// (the buffer always holds the whole header, also when nTotalLen says less).
std::unique_ptr<std::vector<unsigned char>> MakeRecord(int32_t nTotalLen, int32_t nId,
                                                       int32_t nFrom, int32_t nParam1,
                                                       int32_t nParam2,
                                                       const std::vector<unsigned char>& vData)
{
    std::unique_ptr<std::vector<unsigned char>> pRec(
        new std::vector<unsigned char>(IPC_MSG_HEADER_SIZE + vData.size()));
    IPC_MSG stMsg = {nTotalLen, nId, nFrom, nParam1, nParam2};
    std::memcpy(pRec->data(), &stMsg, sizeof(stMsg));
    if (!vData.empty()) std::memcpy(pRec->data() + IPC_MSG_HEADER_SIZE, vData.data(), vData.size());
    return pRec;
}

}  // namespace

TEST_F(CoreFixture, IpcRecordsAreFilteredByTheirSenderAndIdAndQueuedWithTheDataTheyCarry)
{
    typedef std::vector<unsigned char> Bytes;
    enum Outcome {
        kQueued,        // queued with its data
        kQueuedNoData,  // queued, its data left out
        kFromSelf,      // dropped: the library's own broadcast
        kInternal,      // dropped: an id only the library queues for itself
    };
    struct Case {
        const char* pName;
        int32_t nFrom;
        int32_t nId;
        int32_t nParam1;
        int32_t nParam2;
        Bytes vData;
        int32_t nTotalLen;  // as written in the header
        Outcome eOutcome;
        const char* pRecvFields;  // the fields of its debug line when queued, else NULL
        const char* pHandler;     // the handler the queued record reaches
    };
    const Bytes vSix = {9, 8, 7, 6, 5, 4};
    const Case aCases[] = {
        {"own configuration broadcast",
         IPC_ID_SELF,
         MSG_CONFIG_CHANGED,
         19,
         0,
         {},
         20,
         kFromSelf,
         nullptr,
         nullptr},
        {"configuration broadcast from id 3",
         3,
         MSG_CONFIG_CHANGED,
         19,
         0,
         {},
         20,
         kQueued,
         "id = 0x1, from id = 0x3, msg->param1 = 0x13, msg->param2 = 0x0",
         "OnConfigChanged"},
        {"own hang-up command",
         IPC_ID_SELF,
         MSG_HANGUP_CALL,
         170001,
         0,
         {},
         20,
         kQueued,
         "id = 0x250002, from id = 0x4, msg->param1 = 0x29811, msg->param2 = 0x0",
         "OnHangupCall"},
        {"own negative id", IPC_ID_SELF, -5, 0, 0, {}, 20, kFromSelf, nullptr, nullptr},
        {"own log level (id 8)",
         IPC_ID_SELF,
         MSG_LOG_LEVEL,
         1,
         0,
         {},
         20,
         kFromSelf,
         nullptr,
         nullptr},
        {"own id 9",
         IPC_ID_SELF,
         9,
         0,
         -1,
         {},
         20,
         kQueued,
         "id = 0x9, from id = 0x4, msg->param1 = 0x0, msg->param2 = 0xFFFFFFFF",
         "OnBroadMessage"},
        {"length 20 from the phone",
         IPC_ID_PHONE,
         MSG_READ_CALL,
         170002,
         0,
         {},
         20,
         kQueued,
         "id = 0x250001, from id = 0x1, msg->param1 = 0x29812, msg->param2 = 0x0",
         "OnReadCall"},
        {"length below 20",
         IPC_ID_PHONE,
         MSG_HOLD_CALL,
         170003,
         0,
         {},
         12,
         kQueued,
         "id = 0x250003, from id = 0x1, msg->param1 = 0x29813, msg->param2 = 0x0",
         "OnHoldCall"},
        // Regression: a length field within 20 of INT32_MIN overflowed "len - 20" (undefined;
        // wrapped to about 2^31), and the wrapped length made the queue copy 2 GiB out of a
        // 20-byte record. Up to INT32_MIN + 20 the data length is now logged as INT32_MIN and
        // the record queued without data; just above the edge the subtraction is exact.
        {"length field INT32_MIN",
         IPC_ID_PHONE,
         MSG_HOLD_CALL,
         170005,
         0,
         {},
         INT32_MIN,
         kQueued,
         "id = 0x250003, from id = 0x1, msg->param1 = 0x29815, msg->param2 = 0x0",
         "OnHoldCall"},
        {"length field INT32_MIN + 1",
         IPC_ID_PHONE,
         MSG_HOLD_CALL,
         170006,
         0,
         {},
         INT32_MIN + 1,
         kQueued,
         "id = 0x250003, from id = 0x1, msg->param1 = 0x29816, msg->param2 = 0x0",
         "OnHoldCall"},
        {"length field INT32_MIN + 19",
         IPC_ID_PHONE,
         MSG_HANGUP_CALL,
         170007,
         0,
         {},
         INT32_MIN + 19,
         kQueued,
         "id = 0x250002, from id = 0x1, msg->param1 = 0x29817, msg->param2 = 0x0",
         "OnHangupCall"},
        {"length field INT32_MIN + 20",
         IPC_ID_PHONE,
         MSG_HANGUP_CALL,
         170008,
         0,
         {},
         INT32_MIN + 20,
         kQueued,
         "id = 0x250002, from id = 0x1, msg->param1 = 0x29818, msg->param2 = 0x0",
         "OnHangupCall"},
        {"length field INT32_MIN + 21",
         IPC_ID_PHONE,
         MSG_HANGUP_CALL,
         170009,
         0,
         {},
         INT32_MIN + 21,
         kQueued,
         "id = 0x250002, from id = 0x1, msg->param1 = 0x29819, msg->param2 = 0x0",
         "OnHangupCall"},
        // Regression: a phone command or a broadcast kept whatever data came with it in the
        // queue, although no handler reads it (a peer could park 64 KiB per record there).
        {"phone command with six bytes of data", IPC_ID_PHONE, MSG_RESUME_CALL, 170004, 0, vSix, 26,
         kQueuedNoData, "id = 0x250004, from id = 0x1, msg->param1 = 0x29814, msg->param2 = 0x0",
         "OnResumeCall"},
        {"broadcast with six bytes of data", 3, MSG_CONFIG_CHANGED, 18, 0, vSix, 26, kQueuedNoData,
         "id = 0x1, from id = 0x3, msg->param1 = 0x12, msg->param2 = 0x0", "OnConfigChanged"},
        {"report id with six bytes of data", IPC_ID_PHONE, MSG_REPORT_CONNECT, 7, 0, vSix, 26,
         kQueued, "id = 0x240001, from id = 0x1, msg->param1 = 0x7, msg->param2 = 0x0",
         "OnBroadMessage"},
        // Regression: a listen-check tick sent by a peer was queued and ended live pages.
        {"listen-check tick from the phone",
         IPC_ID_PHONE,
         MSG_BASE_TIMER,
         16,
         0,
         {},
         20,
         kInternal,
         nullptr,
         nullptr},
        {"base tick from the library's own id",
         IPC_ID_SELF,
         MSG_BASE_TIMER,
         0,
         0,
         {},
         20,
         kInternal,
         nullptr,
         nullptr},
        {"another id of the timer group", 3, MSG_BASE_TIMER + 5, 0, 0, vSix, 26, kInternal, nullptr,
         nullptr},
    };

    // Everything is handed over before the dispatcher runs, and each record is overwritten and
    // freed as soon as the callback returns: what is dispatched must be the library's copy.
    for (const Case& c : aCases) {
        std::unique_ptr<std::vector<unsigned char>> pRec =
            MakeRecord(c.nTotalLen, c.nId, c.nFrom, c.nParam1, c.nParam2, c.vData);
        TolvaneIpcHandle(reinterpret_cast<IPC_MSG*>(pRec->data()), nullptr);
        std::memset(pRec->data(), 0xA5, pRec->size());
    }
    StartDispatcher();
    ASSERT_TRUE(Fence());

    // The messages reach the first routing level in the order handed over.
    std::vector<TapCall> vRouted;
    for (const TapCall& t : CallsWithoutFences()) {
        if (t.strHandler == "OnTolvaneMessage" || t.strHandler == "OnBroadMessage") {
            vRouted.push_back(t);
        }
    }
    size_t nRouted = 0;
    int anOutcomes[4] = {0, 0, 0, 0};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        anOutcomes[c.eOutcome]++;
        if (c.eOutcome != kQueued && c.eOutcome != kQueuedNoData) continue;  // counted below
        int64_t nDataLen = std::max<int64_t>(INT32_MIN, int64_t(c.nTotalLen) - IPC_MSG_HEADER_SIZE);
        std::string strBody = std::string("Recv ipc msg, \t\t\t\t ") + c.pRecvFields +
                              ", msg->len = " + std::to_string(nDataLen);
        EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", strBody), 1) << strBody;

        ASSERT_LT(nRouted, vRouted.size());
        const TapCall& t = vRouted[nRouted++];
        EXPECT_EQ(t.nId, c.nId);
        EXPECT_EQ(t.nParam1, c.nParam1);
        EXPECT_EQ(t.nParam2, c.nParam2);
        if (c.vData.empty() || c.eOutcome == kQueuedNoData) {
            EXPECT_TRUE(t.bDataNull);
            EXPECT_EQ(t.nLen, 0);
        } else {
            EXPECT_EQ(t.nLen, static_cast<int32_t>(c.vData.size()));
            EXPECT_EQ(t.vData, c.vData);
        }
        std::vector<TapCall> vHandler = TapCallsOf(c.pHandler);
        ASSERT_FALSE(vHandler.empty());
        if (std::string(c.pHandler) != "OnBroadMessage") {
            EXPECT_TRUE(std::any_of(vHandler.begin(), vHandler.end(),
                                    [&](const TapCall& h) { return h.nId == c.nParam1; }));
        }
    }
    EXPECT_EQ(nRouted, vRouted.size());
    EXPECT_TRUE(TapCallsOf("OnTimer").empty()) << "a peer's timer-group record was dispatched";

    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", "Recv ipc from self"),
              anOutcomes[kFromSelf]);
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_WARN, "TolvaneIpcHandle", "Drop ipc msg id *"),
              anOutcomes[kInternal]);
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", "Recv ipc msg, *"),
              anOutcomes[kQueued] + anOutcomes[kQueuedNoData]);
}

TEST_F(CoreFixture, NullIpcRecordIsRefusedWithBadParameters)
{
    TolvaneIpcHandle(nullptr, nullptr);
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_ERR, "TolvaneIpcHandle", "Bad parameters"), 1);
    StartDispatcher();
    ASSERT_TRUE(Fence());
    EXPECT_TRUE(CallsWithoutFences().empty());
}

TEST_F(CoreFixture, SendsGoToThePhoneAndToEveryone)
{
    IpcCaptureBegin();
    std::vector<unsigned char> vRecord(CALLDATA_SIZE);
    for (size_t i = 0; i < vRecord.size(); ++i) vRecord[i] = static_cast<unsigned char>(i * 7);
    m_pHandle->SendMsgToPhone(MSG_REPORT_CONNECT, 170001, 0, vRecord.data(), CALLDATA_SIZE);
    m_pHandle->SendMsgToPhone(MSG_REPORT_DISCONNECT, 170001, 0, nullptr, 0);
    m_pHandle->SendMsgToBroad(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0);
    std::vector<IpcSent> vSent = IpcCaptureSent();
    IpcCaptureEnd();

    ASSERT_EQ(vSent.size(), 3u);
    EXPECT_EQ(vSent[0].nDest, IPC_ID_PHONE);
    EXPECT_EQ(vSent[0].nId, MSG_REPORT_CONNECT);
    EXPECT_EQ(vSent[0].nParam1, 170001);
    EXPECT_EQ(vSent[0].nParam2, 0);
    EXPECT_EQ(vSent[0].vData, vRecord);
    EXPECT_EQ(vSent[1].nDest, IPC_ID_PHONE);
    EXPECT_EQ(vSent[1].nId, MSG_REPORT_DISCONNECT);
    EXPECT_TRUE(vSent[1].vData.empty());
    EXPECT_EQ(vSent[2].nDest, -1);
    EXPECT_EQ(vSent[2].nId, MSG_CONFIG_CHANGED);
    EXPECT_EQ(vSent[2].nParam1, CFG_SECTION_MULTICAST);
}

// Regression: the queue took every record a peer handed over; 5,000 records of 64 KiB in half
// a second took the daemon from 4 MB to 244 MB. A peer may park at most the queue's bound.
struct FloodCase {
    const char* pName;
    int32_t nId;         // routed to OnTolvaneMessage (phone group) or OnBroadMessage
    int32_t nDataLen;    // data of each record
    int32_t nRecords;    // handed over before the dispatcher runs
    int32_t nQueued;     // what the bound lets in
    int32_t nQueuedLen;  // data length of each queued record
};

void PrintTo(const FloodCase& c, std::ostream* pOut)
{
    *pOut << c.pName;
}

class QueueBoundTest : public CoreFixture, public ::testing::WithParamInterface<FloodCase> {};

const int32_t kBigData = IPC_MAX_RECORD - IPC_MSG_HEADER_SIZE;

INSTANTIATE_TEST_SUITE_P(
    Floods, QueueBoundTest,
    ::testing::Values(
        // Phone commands keep no data: the record count is the limit.
        FloodCase{"PhoneCommandsWith64KiB", 0x00250100, kBigData,
                  CTolvaneHandle::kMaxQueuedMsgs + 50, CTolvaneHandle::kMaxQueuedMsgs, 0},
        // Records that keep their data: 1 MiB comes first.
        FloodCase{"UnknownIdsWith64KiB", 0x00240001, kBigData, 5000,
                  static_cast<int32_t>(CTolvaneHandle::kMaxQueuedBytes / kBigData), kBigData}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.pName); });

TEST_P(QueueBoundTest, PeerRecordsStopAtTheBoundAndTheLibrarysOwnMessagesStillGoIn)
{
    const FloodCase& c = GetParam();
    std::vector<unsigned char> vRecord(IPC_MSG_HEADER_SIZE + c.nDataLen, 0x3C);
    auto fnHandOver = [&](int32_t nParam1) {
        IPC_MSG stMsg = {static_cast<int32_t>(vRecord.size()), c.nId, IPC_ID_PHONE, nParam1, 0};
        std::memcpy(vRecord.data(), &stMsg, sizeof(stMsg));
        TolvaneIpcHandle(reinterpret_cast<IPC_MSG*>(vRecord.data()), nullptr);
    };
    for (int32_t n = 0; n < c.nRecords; ++n) fnHandOver(n);
    // The library's own messages are never refused: the start-up configuration and the
    // heartbeat's ticks must survive a flood.
    EXPECT_EQ(0, m_pHandle->AddMsg(c.nId, -1, 0, nullptr, 0));
    int nFullLines = CountLines(ZU_LOG_LEVEL_WARN, "AddIpcMsg", "Msg queue full, msg id *");
    EXPECT_GE(nFullLines, 1);
    // A burst of milliseconds may straddle one turn of the second, no more.
    EXPECT_LE(nFullLines, 2 * static_cast<int>(CLogLimiter::kDefaultPerSecond))
        << "the refusals are logged a few a second, not one each";

    StartDispatcher();
    ASSERT_TRUE(Fence());
    std::vector<int32_t> vParams;
    for (const TapCall& t : CallsWithoutFences()) {
        if ((t.strHandler == "OnTolvaneMessage" || t.strHandler == "OnBroadMessage") &&
            t.nId == c.nId) {
            vParams.push_back(t.nParam1);
            if (t.nParam1 >= 0) {
                EXPECT_EQ(c.nQueuedLen, t.nLen);
            }
        }
    }
    // The first records in, in order, then the library's own; nothing beyond the bound.
    ASSERT_EQ(static_cast<size_t>(c.nQueued + 1), vParams.size());
    for (int32_t n = 0; n < c.nQueued; ++n) EXPECT_EQ(n, vParams[n]);
    EXPECT_EQ(-1, vParams.back());

    // Once the queue has drained, a peer's record gets in again.
    fnHandOver(777);
    ASSERT_TRUE(Fence(1));
    bool bGotIn = false;
    for (const TapCall& t : CallsWithoutFences()) bGotIn = bGotIn || t.nParam1 == 777;
    EXPECT_TRUE(bGotIn);
}

// Regression: a report to a phone that did not take it was lost without a word.
TEST_F(CoreFixture, ReportThatThePhoneDoesNotTakeFailsWithALineNamingItAFewTimesASecond)
{
    // No phone is registered: every report fails at once.
    struct Case {
        const char* pName;
        int32_t nId;
        uint32_t nBudget;  // lines a second
    };
    const Case aCases[] = {
        {"connect", MSG_REPORT_CONNECT, 1},
        {"disconnect", MSG_REPORT_DISCONNECT, CLogLimiter::kDefaultPerSecond},
    };
    std::vector<unsigned char> vRecord(CALLDATA_SIZE, 1);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        ZuLogCaptureClear();
        const int kReports = 100;
        for (int i = 0; i < kReports; ++i) {
            bool bData = c.nId == MSG_REPORT_CONNECT;
            EXPECT_EQ(-1, m_pHandle->SendMsgToPhone(c.nId, 170001 + i, 0,
                                                    bData ? vRecord.data() : nullptr,
                                                    bData ? CALLDATA_SIZE : 0));
        }
        char szFirst[64];
        snprintf(szFirst, sizeof(szFirst), "Report 0x%X not delivered, callid = 170001",
                 static_cast<unsigned int>(c.nId));
        EXPECT_EQ(1, CountLines(ZU_LOG_LEVEL_ERR, "SendMsgToPhone", szFirst));
        int nLines = CountLines(ZU_LOG_LEVEL_ERR, "SendMsgToPhone", "Report 0x*");
        // A burst of microseconds may straddle one turn of the second, no more.
        EXPECT_LE(nLines, static_cast<int>(2 * c.nBudget));
    }
}
