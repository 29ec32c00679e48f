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
#include "LogLines.h"
#include "TimerNode.h"
#include "tolvane/tolvane.h"
#include "zulog.h"
#include "zulog_host.h"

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

namespace {

enum Outcome {
    kQueued,        // queued with its data
    kQueuedNoData,  // queued, its data left out
    kFromSelf,      // dropped: the library's own broadcast
    kInternal,      // dropped: an id only the library queues for itself
};

struct IpcCase {
    const char* pName;
    int32_t nFrom;
    int32_t nId;
    int32_t nParam1;
    int32_t nParam2;
    std::vector<unsigned char> vData;
    int32_t nTotalLen;  // as written in the header
    Outcome eOutcome;
};

class IpcBoundaryTest : public CoreFixture {
protected:
    // Hands every case over before the dispatcher runs, each record overwritten and freed as soon
    // as the callback returns, so that what is dispatched must be the library's copy; checks the
    // debug line of each queued record and the count of each kind of drop line; and, before
    // anything is dispatched, that the queue holds the data of the kQueued records and no more.
    void HandOverCases(const std::vector<IpcCase>& vCases)
    {
        int anOutcomes[4] = {0, 0, 0, 0};
        int64_t nBytes = 0;
        for (const IpcCase& c : vCases) {
            std::unique_ptr<std::vector<unsigned char>> pRec =
                MakeRecord(c.nTotalLen, c.nId, c.nFrom, c.nParam1, c.nParam2, c.vData);
            TolvaneIpcHandle(reinterpret_cast<IPC_MSG*>(pRec->data()), nullptr);
            std::memset(pRec->data(), 0xA5, pRec->size());
            anOutcomes[c.eOutcome]++;
            if (c.eOutcome == kQueued) nBytes += static_cast<int64_t>(c.vData.size());
        }
        for (const IpcCase& c : vCases) {
            SCOPED_TRACE(c.pName);
            if (c.eOutcome != kQueued && c.eOutcome != kQueuedNoData) continue;  // counted below
            int64_t nDataLen =
                std::max<int64_t>(INT32_MIN, int64_t(c.nTotalLen) - IPC_MSG_HEADER_SIZE);
            char szFields[128];
            snprintf(szFields, sizeof(szFields),
                     "id = 0x%X, from id = 0x%X, msg->param1 = 0x%X, msg->param2 = 0x%X",
                     static_cast<unsigned>(c.nId), static_cast<unsigned>(c.nFrom),
                     static_cast<unsigned>(c.nParam1), static_cast<unsigned>(c.nParam2));
            std::string strBody = std::string("Recv ipc msg, \t\t\t\t ") + szFields +
                                  ", msg->len = " + std::to_string(nDataLen);
            EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", strBody), 1) << strBody;
        }
        EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", "Recv ipc from self"),
                  anOutcomes[kFromSelf]);
        EXPECT_EQ(CountLines(ZU_LOG_LEVEL_WARN, "TolvaneIpcHandle", "Drop ipc msg id *"),
                  anOutcomes[kInternal]);
        EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", "Recv ipc msg, *"),
                  anOutcomes[kQueued] + anOutcomes[kQueuedNoData]);
        EXPECT_TRUE(QueueHoldsDataBytes(nBytes)) << "the queue should hold " << nBytes;
    }
};

}  // namespace

// Records that reach a phone command, and everything that must not reach anything. Nine
// channels carry the calls 170001..170009 the commands name, each in the status its command
// moves from; the listen check is due on every base tick, so that a timer-group record that got
// in would count the channels' retries. What each queued record did is read from the model and
// from the lines of the handlers that log (the hang-up, the warning of an id nobody takes).
TEST_F(IpcBoundaryTest, IpcRecordsAreFilteredByTheirSenderAndIdAndQueuedWithTheDataTheyCarry)
{
    const int kChannels = 9;
    std::vector<int32_t> vCallIds = LoadChannels(m_pHandle, kChannels);
    ASSERT_EQ(static_cast<int>(vCallIds.size()), kChannels);
    for (int i = 0; i < kChannels; ++i) ASSERT_EQ(vCallIds[i], 170001 + i);
    m_pHandle->SetTimer(TIMER_CHECK_LISTEN, 1);
    const int nLevelBefore = zu_log_get_level();

    typedef std::vector<unsigned char> Bytes;
    const Bytes vSix = {9, 8, 7, 6, 5, 4};
    const std::vector<IpcCase> vCases = {
        {"own hang-up command", IPC_ID_SELF, MSG_HANGUP_CALL, 170001, 0, {}, 20, kQueued},
        {"own negative id", IPC_ID_SELF, -5, 0, 0, {}, 20, kFromSelf},
        {"own log level (id 8)", IPC_ID_SELF, MSG_LOG_LEVEL, 1, 0, {}, 20, kFromSelf},
        {"own id 9", IPC_ID_SELF, 9, 0, -1, {}, 20, kQueued},
        {"length 20 from the phone", IPC_ID_PHONE, MSG_READ_CALL, 170002, 0, {}, 20, kQueued},
        {"length below 20", IPC_ID_PHONE, MSG_HOLD_CALL, 170003, 0, {}, 12, kQueued},
        // Regression: a length field within 20 of INT32_MIN overflowed "len - 20" (undefined;
        // wrapped to about 2^31), and the wrapped length made the queue copy 2 GiB out of a
        // 20-byte record. Up to INT32_MIN + 20 the data length is now logged as INT32_MIN and
        // the record queued without data; just above the edge the subtraction is exact.
        {"length field INT32_MIN", IPC_ID_PHONE, MSG_HOLD_CALL, 170005, 0, {}, INT32_MIN, kQueued},
        {"length field INT32_MIN + 1",
         IPC_ID_PHONE,
         MSG_HOLD_CALL,
         170006,
         0,
         {},
         INT32_MIN + 1,
         kQueued},
        {"length field INT32_MIN + 19",
         IPC_ID_PHONE,
         MSG_HANGUP_CALL,
         170007,
         0,
         {},
         INT32_MIN + 19,
         kQueued},
        {"length field INT32_MIN + 20",
         IPC_ID_PHONE,
         MSG_HANGUP_CALL,
         170008,
         0,
         {},
         INT32_MIN + 20,
         kQueued},
        {"length field INT32_MIN + 21",
         IPC_ID_PHONE,
         MSG_HANGUP_CALL,
         170009,
         0,
         {},
         INT32_MIN + 21,
         kQueued},
        // Regression: a phone command or a broadcast kept whatever data came with it in the
        // queue, although no handler reads it (a peer could park 64 KiB per record there).
        {"phone command with six bytes of data", IPC_ID_PHONE, MSG_RESUME_CALL, 170004, 0, vSix, 26,
         kQueuedNoData},
        {"report id with six bytes of data", IPC_ID_PHONE, MSG_REPORT_CONNECT, 7, 0, vSix, 26,
         kQueued},
        // Regression: a listen-check tick sent by a peer was queued and ended live pages.
        {"listen-check tick from the phone",
         IPC_ID_PHONE,
         MSG_BASE_TIMER,
         16,
         0,
         {},
         20,
         kInternal},
        {"base tick from the library's own id",
         IPC_ID_SELF,
         MSG_BASE_TIMER,
         0,
         0,
         {},
         20,
         kInternal},
        {"another id of the timer group", 3, MSG_BASE_TIMER + 5, 0, 0, vSix, 26, kInternal},
    };
    for (int i = 0; i < kChannels; ++i) {
        for (const IpcCase& c : vCases) {
            if (c.nParam1 == vCallIds[i] && c.eOutcome != kInternal) {
                SetChannel(m_pHandle, i, EffectOf(c.nId).nFrom, 0);
            }
        }
    }
    HandOverCases(vCases);
    StartDispatcher();
    ASSERT_TRUE(Fence());

    // Each command moved its own call, and nothing else moved any call or counted a retry.
    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(testing::Message() << "call " << vCallIds[i]);
        ChannelState s = ChannelAt(m_pHandle, i);
        int nCommands = 0;
        for (const IpcCase& c : vCases) {
            if (c.nParam1 != vCallIds[i] || c.eOutcome == kInternal) continue;
            ++nCommands;
            EXPECT_EQ(s.nStatus, EffectOf(c.nId).nTo) << c.pName;
        }
        EXPECT_EQ(nCommands, 1);
        EXPECT_EQ(s.nRetryCnt, 0) << "a peer's timer-group record was dispatched";
    }
    EXPECT_EQ(zu_log_get_level(), nLevelBefore)
        << "the library's own log-level broadcast was taken";
    // The records that log reached their handlers in the order handed over.
    std::vector<std::string> vExpected;
    for (const IpcCase& c : vCases) {
        if (c.eOutcome != kQueued && c.eOutcome != kQueuedNoData) continue;
        if (c.nId == MSG_HANGUP_CALL) {
            vExpected.push_back("OnHangupCall: " + HangupSeenBody(c.nParam1, CALL_STATUS_TALKING));
            vExpected.push_back("OnHangupCall: " + HangupDoneBody(c.nParam1));
        } else if (EffectOf(c.nId).nFrom < 0) {
            vExpected.push_back("OnBroadMessage: " + UnknownIdBody(c.nId));
        }
    }
    EXPECT_EQ(DispatchTrail(), vExpected);
}

// Broadcasts of the configuration service: queued without their data, and each reaching the
// configuration handler with its section; the library's own is not taken. The model holds no
// channel, so the reload of the empty section 19 logs the model's warning once, and the network
// refresh logs that it opened no socket again.
TEST_F(IpcBoundaryTest, ConfigurationBroadcastsOfOthersAreQueuedWithoutDataAndTheLibrarysOwnIsNot)
{
    const std::vector<unsigned char> vSix = {9, 8, 7, 6, 5, 4};
    const std::vector<IpcCase> vCases = {
        {"own configuration broadcast", IPC_ID_SELF, MSG_CONFIG_CHANGED, 19, 0, {}, 20, kFromSelf},
        {"configuration broadcast from id 3", 3, MSG_CONFIG_CHANGED, 19, 0, {}, 20, kQueued},
        {"broadcast with six bytes of data", 3, MSG_CONFIG_CHANGED, 29, 0, vSix, 26, kQueuedNoData},
    };
    HandOverCases(vCases);
    StartDispatcher();
    ASSERT_TRUE(Fence());

    std::vector<ZuLogLine> vLines = ZuLogCaptureLines();
    int nReload = -1;
    int nNetwork = -1;
    std::string strBody;
    for (int i = 0; i < static_cast<int>(vLines.size()); ++i) {
        if (!SplitLogLine(vLines[i].strText, nullptr, &strBody)) continue;
        if (strBody == kEmptyReloadBody) {
            EXPECT_EQ(nReload, -1) << "reloaded twice";
            nReload = i;
        }
        if (strBody == "Network changed, 0 of 0 listen sockets opened again") {
            EXPECT_EQ(nNetwork, -1) << "refreshed twice";
            nNetwork = i;
        }
    }
    EXPECT_GE(nReload, 0);
    EXPECT_GT(nNetwork, nReload);
}

TEST_F(CoreFixture, NullIpcRecordIsRefusedWithBadParameters)
{
    TolvaneIpcHandle(nullptr, nullptr);
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_ERR, "TolvaneIpcHandle", "Bad parameters"), 1);
    StartDispatcher();
    ASSERT_TRUE(Fence());
    EXPECT_TRUE(DispatchTrail().empty());
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_ERR, "TolvaneIpcHandle", "Bad parameters"), 1);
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
//
// Every record shows when dispatched: the phone commands are hang-ups of the calls of twenty
// channels in turn (each logs the call it looked at), the records that keep their data have ids
// nobody takes, each its own (each warned about by its id).
struct FloodCase {
    const char* pName;
    bool bPhoneCommands;  // hang-ups (their data is not kept), else ids that keep their data
    int32_t nDataLen;     // data of each record
    int32_t nRecords;     // handed over before the dispatcher runs
    int32_t nQueued;      // what the bound lets in
};

void PrintTo(const FloodCase& c, std::ostream* pOut)
{
    *pOut << c.pName;
}

class QueueBoundTest : public CoreFixture, public ::testing::WithParamInterface<FloodCase> {
protected:
    static constexpr int kChannels = 20;
    static constexpr int32_t kUnknownBase = 0x00700000;
    static constexpr int32_t kOwnUnknownId = 0x00707FFF;

    // The id and param1 of record n.
    void Record(int32_t n, int32_t* pId, int32_t* pParam1) const
    {
        if (GetParam().bPhoneCommands) {
            *pId = MSG_HANGUP_CALL;
            *pParam1 = m_vCallIds[n % kChannels];
        } else {
            *pId = kUnknownBase + n;
            *pParam1 = n;
        }
    }
    // What record n leaves in the dispatch trail.
    void ExpectRecord(int32_t n, std::vector<std::string>* pvTrail) const
    {
        int32_t nId = 0;
        int32_t nParam1 = 0;
        Record(n, &nId, &nParam1);
        pvTrail->push_back(GetParam().bPhoneCommands
                               ? "OnHangupCall: " + HangupSeenBody(nParam1, CALL_STATUS_INCOMING)
                               : "OnBroadMessage: " + UnknownIdBody(nId));
    }

    std::vector<int32_t> m_vCallIds;
};

const int32_t kBigData = IPC_MAX_RECORD - IPC_MSG_HEADER_SIZE;

INSTANTIATE_TEST_SUITE_P(
    Floods, QueueBoundTest,
    ::testing::Values(
        // Phone commands keep no data: the record count is the limit.
        FloodCase{"PhoneCommandsWith64KiB", true, kBigData, CTolvaneHandle::kMaxQueuedMsgs + 50,
                  CTolvaneHandle::kMaxQueuedMsgs},
        // Records that keep their data: 1 MiB comes first.
        FloodCase{"UnknownIdsWith64KiB", false, kBigData, 5000,
                  static_cast<int32_t>(CTolvaneHandle::kMaxQueuedBytes / kBigData)}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.pName); });

TEST_P(QueueBoundTest, PeerRecordsStopAtTheBoundAndTheLibrarysOwnMessagesStillGoIn)
{
    const FloodCase& c = GetParam();
    m_vCallIds = LoadChannels(m_pHandle, kChannels);
    ASSERT_EQ(static_cast<int>(m_vCallIds.size()), kChannels);
    for (int i = 0; i < kChannels; ++i) SetChannel(m_pHandle, i, CALL_STATUS_INCOMING, 0);

    std::vector<unsigned char> vRecord(IPC_MSG_HEADER_SIZE + c.nDataLen, 0x3C);
    auto fnHandOver = [&](int32_t n) {
        int32_t nId = 0;
        int32_t nParam1 = 0;
        Record(n, &nId, &nParam1);
        IPC_MSG stMsg = {static_cast<int32_t>(vRecord.size()), nId, IPC_ID_PHONE, nParam1, 0};
        std::memcpy(vRecord.data(), &stMsg, sizeof(stMsg));
        TolvaneIpcHandle(reinterpret_cast<IPC_MSG*>(vRecord.data()), nullptr);
    };
    for (int32_t n = 0; n < c.nRecords; ++n) fnHandOver(n);
    // The library's own messages are never refused: the start-up configuration and the
    // heartbeat's ticks must survive a flood.
    const int32_t nOwnId = c.bPhoneCommands ? MSG_HANGUP_CALL : kOwnUnknownId;
    EXPECT_EQ(0, m_pHandle->AddMsg(nOwnId, -1, 0, nullptr, 0));
    int nFullLines = CountLines(ZU_LOG_LEVEL_WARN, "AddIpcMsg", "Msg queue full, msg id *");
    EXPECT_GE(nFullLines, 1);
    // A burst of milliseconds may straddle one turn of the second, no more.
    EXPECT_LE(nFullLines, 2 * static_cast<int>(CLogLimiter::kDefaultPerSecond))
        << "the refusals are logged a few a second, not one each";
    // The records that keep their data hold the byte bound but for what a 17th would need.
    if (!c.bPhoneCommands) {
        EXPECT_TRUE(QueueHoldsDataBytes(static_cast<int64_t>(c.nQueued) * c.nDataLen));
    }

    StartDispatcher();
    ASSERT_TRUE(Fence());
    // The first records in, in order, then the library's own (a hang-up of every call looks at
    // each of them); nothing beyond the bound.
    std::vector<std::string> vExpected;
    for (int32_t n = 0; n < c.nQueued; ++n) ExpectRecord(n, &vExpected);
    for (int i = 0; i < (c.bPhoneCommands ? kChannels : 1); ++i) {
        vExpected.push_back(c.bPhoneCommands
                                ? "OnHangupCall: " + HangupSeenBody(-1, CALL_STATUS_INCOMING)
                                : "OnBroadMessage: " + UnknownIdBody(kOwnUnknownId));
    }
    EXPECT_EQ(DispatchTrail(), vExpected);

    // Once the queue has drained, a peer's record gets in again.
    fnHandOver(777);
    ASSERT_TRUE(Fence());
    ExpectRecord(777, &vExpected);
    EXPECT_EQ(DispatchTrail(), vExpected);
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

// The status query: answered to the id that asked, from the listen index it names, with the
// record's version and sizes; a query that names another id than its sender is dropped with a
// warning before it is queued, so that no peer can aim the receiver's records at the phone. An
// answer sent back to the receiver is an id nobody takes.
TEST_F(IpcBoundaryTest, StatusQueriesAreAnsweredOnlyToTheirSenderFromTheIndexTheyName)
{
    const int kChannels = 3;
    std::vector<int32_t> vCallIds = LoadChannels(m_pHandle, kChannels);
    ASSERT_EQ(static_cast<int>(vCallIds.size()), kChannels);
    const std::vector<IpcCase> vCases = {
        {"whole list", 64, MSG_QUERY_STATUS, 64, 0, {}, 20, kQueued},
        {"answer aimed at the phone", 64, MSG_QUERY_STATUS, IPC_ID_PHONE, 0, {}, 20, kInternal},
        {"answer aimed at nobody", 0, MSG_QUERY_STATUS, 0, 0, {}, 20, kInternal},
        {"from index 2", 65, MSG_QUERY_STATUS, 65, 2, {}, 20, kQueued},
        {"past the end", 66, MSG_QUERY_STATUS, 66, 7, {}, 20, kQueued},
        {"a report sent back", 64, MSG_REPORT_STATUS, 64, 0, {1, 2, 3}, 23, kQueuedNoData},
    };
    int nForeign = 0;
    for (const IpcCase& c : vCases) {
        std::unique_ptr<std::vector<unsigned char>> pRec =
            MakeRecord(c.nTotalLen, c.nId, c.nFrom, c.nParam1, c.nParam2, c.vData);
        TolvaneIpcHandle(reinterpret_cast<IPC_MSG*>(pRec->data()), nullptr);
        if (c.eOutcome == kInternal) ++nForeign;
    }
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_WARN, "TolvaneIpcHandle", "Drop status query from id *"),
              nForeign);
    IpcCaptureBegin();
    StartDispatcher();
    ASSERT_TRUE(Fence());
    std::vector<IpcSent> vSent = IpcCaptureSent();
    IpcCaptureEnd();

    struct Want {
        int nDest;
        int nFirst;
        int nChannels;
    };
    const Want aWant[] = {{64, 0, kChannels}, {65, 2, 1}, {66, 7, 0}};
    ASSERT_EQ(vSent.size(), 3u);
    for (size_t k = 0; k < vSent.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "answer to " << aWant[k].nDest);
        const IpcSent& s = vSent[k];
        EXPECT_EQ(s.nDest, aWant[k].nDest);
        EXPECT_EQ(s.nId, MSG_REPORT_STATUS);
        EXPECT_EQ(s.nParam1, aWant[k].nFirst);
        EXPECT_EQ(s.nParam2, kChannels);
        ASSERT_EQ(s.vData.size(),
                  sizeof(TolvaneStatusHeader) + aWant[k].nChannels * sizeof(TolvaneChannelStatus));
        TolvaneStatusHeader stHeader;
        std::memcpy(&stHeader, s.vData.data(), sizeof(stHeader));
        EXPECT_EQ(stHeader.nVersion, TOLVANE_STATUS_VERSION);
        EXPECT_EQ(stHeader.nHeaderSize, static_cast<int>(sizeof(TolvaneStatusHeader)));
        EXPECT_EQ(stHeader.nChannelSize, static_cast<int>(sizeof(TolvaneChannelStatus)));
        EXPECT_EQ(stHeader.nChannels, aWant[k].nChannels);
        EXPECT_EQ(stHeader.nFirstIndex, aWant[k].nFirst);
        EXPECT_EQ(stHeader.nTotalChannels, kChannels);
        for (int n = 0; n < aWant[k].nChannels; ++n) {
            TolvaneChannelStatus stChannel;
            std::memcpy(&stChannel, s.vData.data() + sizeof(stHeader) + n * sizeof(stChannel),
                        sizeof(stChannel));
            EXPECT_EQ(stChannel.nIndex, aWant[k].nFirst + n);
            EXPECT_EQ(stChannel.nCallId, vCallIds[aWant[k].nFirst + n]);
        }
    }
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_WARN, "OnBroadMessage", UnknownIdBody(MSG_REPORT_STATUS)), 1);
}
