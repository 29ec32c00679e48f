// The service lifecycle through the exported entry points, with real worker threads: the
// network gate, the start order, stop, restart and overlapping starts. Section 19 stays empty,
// so the listen loop opens no socket and only idles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "CModelCall.h"
#include "CTolvaneHandle.h"
#include "CoreTestUtil.h"
#include "TimerNode.h"
#include "TolvaneWorkers.h"
#include "cfg_store.h"
#include "ipc_capture.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Thread counts are compared against a baseline: a first thread makes the
        // ThreadSanitizer runtime start its own background thread before that is taken.
        std::thread([] {}).join();
        ZuLogCaptureBegin();
        IpcCaptureBegin();
    }
    void TearDown() override
    {
        // Joins whatever a failed test left running.
        CTolvaneHandle::ReleaseInstance();
        IpcCaptureEnd();
        ZuLogCaptureEnd();
    }

    // Reloads of section 19, which every test leaves empty: each one logs the model's warning
    // of an empty list once.
    static int ConfigReloads() { return CountBodies(ZU_LOG_LEVEL_WARN, kEmptyReloadBody); }
    static bool WaitForReloads(int nCount)
    {
        return WaitUntil([nCount] { return ConfigReloads() >= nCount; }, 10000);
    }
    static int Lines(int nLevel, const char* pTag, const char* pBody)
    {
        return CountLines(nLevel, pTag, pBody);
    }
};

// "Init libtolvane, Version 1.0.0.10, Build at Mmm dd yyyy hh:mm:ss", the day right-aligned in
// two places.
bool IsBanner(const std::string& strText)
{
    const std::string strHead = "Init libtolvane, Version 1.0.0.10, Build at ";
    if (strText.compare(0, strHead.size(), strHead) != 0) return false;
    std::string strWhen = strText.substr(strHead.size());
    const std::string strShape = "Mmm dD YYYY HH:MM:SS";  // D: digit, d: digit or blank
    if (strWhen.size() != strShape.size()) return false;
    const std::string strMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    size_t nMonth = strMonths.find(strWhen.substr(0, 3));
    if (nMonth == std::string::npos || nMonth % 3 != 0) return false;
    for (size_t i = 3; i < strShape.size(); ++i) {
        char c = strWhen[i];
        bool bDigit = c >= '0' && c <= '9';
        switch (strShape[i]) {
            case ' ':
            case ':':
                if (c != strShape[i]) return false;
                break;
            case 'd':
                if (!bDigit && c != ' ') return false;
                break;
            default:
                if (!bDigit) return false;
        }
    }
    return true;
}

void SendRecord(int32_t nFrom, int32_t nId, int32_t nParam1)
{
    IPC_MSG stMsg = {IPC_MSG_HEADER_SIZE, nId, nFrom, nParam1, 0};
    TolvaneIpcHandle(&stMsg, nullptr);
}

}  // namespace

TEST(NetworkGateTest, NetworkIsValidOnlyWhenUpWithARealAddress)
{
    struct Case {
        int nUp;
        const char* pAddr;  // NULL: key 21 not set
        int32_t nExpected;
    };
    const Case aCases[] = {
        {1, "192.168.10.20", 1},
        {7, "10.0.0.1", 1},
        {0, "192.168.10.20", 0},
        {1, nullptr, 0},
        {1, "", 0},
        {1, "0.0.0.0", 0},
        {1, "0.0.0.1", 0},
        {1, "Obtaining IP address...", 0},
        {0, "0.0.0.0", 0},
        {1, "0.0.0.0 ", 1},
        {1, "0.0.0.10", 1},
        {1, "obtaining IP address...", 1},
        {1, "Obtaining IP address", 1},
    };
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    ASSERT_NE(pHandle, nullptr);
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.nUp << " '" << (c.pAddr ? c.pAddr : "(unset)") << "'");
        SetNetwork(c.nUp, c.pAddr);
        EXPECT_EQ(pHandle->IsNetworkValid(), c.nExpected);
    }
    CTolvaneHandle::ReleaseInstance();
}

TEST_F(LifecycleTest, RunWaitsInTheNetworkGateUntilTheNetworkIsValid)
{
    SetNetwork(0, "192.168.10.20");
    std::atomic<int> nResult(99);
    std::thread tRun([&] { nResult.store(TolvaneRun()); });
    EXPECT_TRUE(
        WaitForLines(ZU_LOG_LEVEL_DEBUG, "Run", "Network is invalid , wait 1s...", 2, 10000));
    EXPECT_EQ(nResult.load(), 99);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Run", "Create MsgHandle Thread success"), 0);

    SetNetworkValid();
    tRun.join();
    EXPECT_EQ(nResult.load(), 0);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Run", "Create MsgHandle Thread success"), 1);
    EXPECT_EQ(TolvaneStop(), 0);
}

// Regression: a TolvaneStop while TolvaneRun waited in the network gate released the handle
// under the waiting Run, which went on with a freed object once the network came up.
TEST_F(LifecycleTest, StopWhileRunWaitsInTheGateEndsTheStart)
{
    SetNetwork(0, nullptr);
    std::atomic<int> nResult(99);
    std::thread tRun([&] { nResult.store(TolvaneRun()); });
    ASSERT_TRUE(
        WaitForLines(ZU_LOG_LEVEL_DEBUG, "Run", "Network is invalid , wait 1s...", 1, 10000));
    EXPECT_EQ(TolvaneStop(), 0);
    tRun.join();
    EXPECT_EQ(nResult.load(), -1);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Run", "Create MsgHandle Thread success"), 0);

    // The stop does not outlive itself: a later start works.
    SetNetworkValid();
    EXPECT_EQ(TolvaneRun(), 0);
    EXPECT_TRUE(WaitForReloads(1));
    EXPECT_EQ(TolvaneStop(), 0);
}

TEST_F(LifecycleTest, TolvaneThreadStartsInOrderAndSurvivesAStopFromAnotherThread)
{
    SetNetworkValid();
    // The start-up reload comes ahead of every base tick. A tick before it would show: the
    // handle the start takes has the listen check due on every tick, and a channel at its last
    // retry with a call being relayed (a descriptor of /dev/null as its relay socket). A tick
    // first would have the check end that call, closing the relay; so the reload must find the
    // relay open and report the call gone itself, with its line.
    std::vector<int32_t> vCallIds = LoadChannels(nullptr, 1);
    ASSERT_EQ(vCallIds.size(), 1u);
    SetChannel(nullptr, 0, CALL_STATUS_TALKING, 3);
    const int nRelayFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nRelayFd, 0);
    CModelCall::GetInstance()->SetTransSocketFd(0, nRelayFd);  // the library closes it
    CTolvaneHandle* pFresh = CTolvaneHandle::GetInstance();
    pFresh->ResLock();
    pFresh->SetTimer(TIMER_CHECK_LISTEN, 1);
    pFresh->ResUnlock();
    const std::string strReportGone = "Report disconnect, callid = " + std::to_string(vCallIds[0]);
    ZuLogCaptureClear();  // the banner comes first

    int nThreadsBefore = ThreadCount();
    auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(TolvaneThreadMain(), 0);
    // The start-up reload is queued after the one-second pause that follows the creation of
    // the threads: a reload seen sooner came too soon. (One seen later proves no fault; a
    // loaded machine can only make this check weaker, never fail it.)
    bool bTooSoon = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (ConfigReloads() == 0) return false;
            bTooSoon =
                bTooSoon || std::chrono::steady_clock::now() - tStart < std::chrono::seconds(1);
            return true;
        },
        10000));
    EXPECT_FALSE(bTooSoon) << "the start-up reload came before the pause ended";
    EXPECT_EQ(CountBodies(ZU_LOG_LEVEL_DEBUG, strReportGone), 1)
        << "a base tick was dispatched before the start-up reload";
    ASSERT_TRUE(WaitForLines(ZU_LOG_LEVEL_DEBUG, "TolvaneThread", "Tolvane run ok", 1, 10000));
    // The heartbeat loop runs: its base ticks bring the listen check that the reload set (due
    // on the fifth tick), which counts the retry of a channel.
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    ASSERT_EQ(LoadChannels(pHandle, 1).size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return ChannelAt(pHandle, 0).nRetryCnt > 0; }, 10000));

    std::vector<ZuLogLine> vLines = ZuLogCaptureLines();
    ASSERT_FALSE(vLines.empty());
    EXPECT_EQ(vLines[0].nLevel, ZU_LOG_LEVEL_INFO);
    EXPECT_TRUE(IsBanner(vLines[0].strText)) << vLines[0].strText;
    int nCreated = FindLine(vLines, ZU_LOG_LEVEL_INFO, "Run", "Create MsgHandle Thread success");
    int nRunOk = FindLine(vLines, ZU_LOG_LEVEL_DEBUG, "TolvaneThread", "Tolvane run ok");
    int nReload = FindBody(vLines, ZU_LOG_LEVEL_WARN, kEmptyReloadBody);
    EXPECT_GT(nCreated, 0);
    EXPECT_GT(nRunOk, nCreated);
    EXPECT_GT(nReload, nCreated);
    EXPECT_EQ(ThreadCount(), nThreadsBefore + 3);

    // Stop from this thread while the heartbeat loop goes on: the workers are joined, and the
    // heartbeat neither recreates the handle nor has anything dispatched (no listen check counts
    // the channel's retry any more). The model outlives the handle; no worker reads it now.
    EXPECT_EQ(TolvaneStop(), 0);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread exit, tid = *"), 1);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == nThreadsBefore + 1; }, 5000));
    int nRetryAtStop = ChannelAt(nullptr, 0).nRetryCnt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(ChannelAt(nullptr, 0).nRetryCnt, nRetryAtStop);
    EXPECT_EQ(TolvaneHeartBeat(), -1);
    EXPECT_EQ(ThreadCount(), nThreadsBefore + 1);
}

TEST_F(LifecycleTest, StopWhenAlreadyStoppedAndTwice)
{
    EXPECT_EQ(TolvaneStop(), 0);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Stop", "MsgHandle Thread is already stopped"), 1);
    EXPECT_EQ(TolvaneStop(), 0);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Stop", "MsgHandle Thread is already stopped"), 2);
    EXPECT_EQ(IpcCaptureUnregisterCount(), 0);
}

// Regression: the MsgHandle thread noticed a stop only at the next queued message, so with no
// heartbeat running TolvaneStop waited for it for ever once the threads were joined.
TEST_F(LifecycleTest, StopWhileRunningUnregistersWakesAndJoinsBothWorkers)
{
    SetNetworkValid();
    int nThreadsBefore = ThreadCount();
    ASSERT_EQ(TolvaneRun(), 0);
    ASSERT_TRUE(WaitForReloads(1));
    EXPECT_EQ(ThreadCount(), nThreadsBefore + 2);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread start, tid = *"), 1);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "ListenHandle", "ListenHandle thread start, tid = *"), 1);

    EXPECT_EQ(TolvaneStop(), 0);
    EXPECT_EQ(IpcCaptureUnregisterCount(), 1);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Stop", "MsgHandle Thread is already stopped"), 0);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread exit, tid = *"), 1);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == nThreadsBefore; }, 5000));
}

// The record is a hang-up of a call the phone took: it finishes the call and says so, which it
// can only do before the start-up reload empties the list (section 19 is empty).
TEST_F(LifecycleTest, RecordsBeforeTheFirstStartAreDispatchedOnceTheServiceRuns)
{
    std::vector<int32_t> vCallIds = LoadChannels(nullptr, 1);
    ASSERT_EQ(vCallIds.size(), 1u);
    SetChannel(nullptr, 0, CALL_STATUS_TALKING, 0);
    SendRecord(IPC_ID_PHONE, MSG_HANGUP_CALL, vCallIds[0]);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "*"), 0);
    SetNetworkValid();
    ASSERT_EQ(TolvaneRun(), 0);
    ASSERT_TRUE(WaitForReloads(1));
    std::vector<ZuLogLine> vLines = ZuLogCaptureLines();
    int nSeen = FindLine(vLines, ZU_LOG_LEVEL_DEBUG, "OnHangupCall",
                         HangupSeenBody(vCallIds[0], CALL_STATUS_TALKING));
    int nDone = FindLine(vLines, ZU_LOG_LEVEL_DEBUG, "OnHangupCall", HangupDoneBody(vCallIds[0]));
    int nReload = FindBody(vLines, ZU_LOG_LEVEL_WARN, kEmptyReloadBody);
    EXPECT_GE(nSeen, 0);
    EXPECT_GT(nDone, nSeen);
    EXPECT_GT(nReload, nDone);
    EXPECT_EQ(TolvaneStop(), 0);
}

// A record of the stopped time, if it were kept, would be dispatched first at the next start,
// before the reload empties the list: it names a call of the list then, so it would finish that
// call and say so.
TEST_F(LifecycleTest, AfterStopNothingIsQueuedUntilTheNextRunWhichWorksAgain)
{
    SetNetworkValid();
    ASSERT_EQ(TolvaneRun(), 0);
    ASSERT_TRUE(WaitForReloads(1));
    ASSERT_EQ(TolvaneStop(), 0);

    std::vector<int32_t> vStopped = LoadChannels(nullptr, 1);
    ASSERT_EQ(vStopped.size(), 1u);
    SetChannel(nullptr, 0, CALL_STATUS_TALKING, 0);
    EXPECT_EQ(TolvaneHeartBeat(), -1);
    SendRecord(IPC_ID_PHONE, MSG_HANGUP_CALL, vStopped[0]);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_ERR, "TolvaneIpcHandle", "Bad parameters"), 1);

    ASSERT_EQ(TolvaneRun(), 0);
    ASSERT_TRUE(WaitForReloads(2));
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Run", "Create MsgHandle Thread success"), 2);
    EXPECT_EQ(TolvaneHeartBeat(), 0);
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    std::vector<int32_t> vRunning = LoadChannels(pHandle, 1);
    ASSERT_EQ(vRunning.size(), 1u);
    SetChannel(pHandle, 0, CALL_STATUS_TALKING, 0);
    SendRecord(IPC_ID_PHONE, MSG_HANGUP_CALL, vRunning[0]);
    ASSERT_TRUE(
        WaitForLines(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", HangupDoneBody(vRunning[0]), 1, 5000));
    // That call's two lines alone: the record of the stopped time was not kept.
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_DEBUG, "OnHangupCall",
                    HangupSeenBody(vRunning[0], CALL_STATUS_TALKING).c_str()),
              1);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "*"), 2);
    EXPECT_EQ(TolvaneStop(), 0);
}

// Regression: two TolvaneRun calls that overlapped before either worker had set the run flag
// both created a pair of worker threads.
TEST_F(LifecycleTest, OverlappingRunsCreateExactlyOnePairOfWorkers)
{
    SetNetworkValid();
    int nThreadsBefore = ThreadCount();
    std::atomic<int> nReady(0);
    std::atomic<int> aResults[2];
    std::vector<std::thread> vThreads;
    for (int i = 0; i < 2; ++i) {
        aResults[i].store(99);
        vThreads.emplace_back([&, i] {
            ++nReady;
            while (nReady.load() < 2) std::this_thread::yield();
            aResults[i].store(TolvaneRun());
        });
    }
    for (std::thread& t : vThreads) t.join();
    EXPECT_EQ(aResults[0].load(), 0);
    EXPECT_EQ(aResults[1].load(), 0);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Run", "Create MsgHandle Thread success"), 1);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "Run", "MsgHandle Thread is already running"), 1);
    EXPECT_TRUE(WaitForLines(ZU_LOG_LEVEL_INFO, "ListenHandle",
                             "ListenHandle thread start, tid = *", 1, 5000));
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread start, tid = *"), 1);
    EXPECT_EQ(ThreadCount(), nThreadsBefore + 2);
    EXPECT_EQ(TolvaneStop(), 0);
}

TEST_F(LifecycleTest, StartAndStopRepeated)
{
    SetNetworkValid();
    int nThreadsBefore = ThreadCount();
    const int nRounds = 3;
    for (int i = 1; i <= nRounds; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(TolvaneRun(), 0);
        ASSERT_TRUE(WaitForReloads(i));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(TolvaneHeartBeat(), 0);
        ASSERT_EQ(TolvaneStop(), 0);
    }
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread start, tid = *"), nRounds);
    EXPECT_EQ(Lines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread exit, tid = *"), nRounds);
    EXPECT_EQ(IpcCaptureUnregisterCount(), nRounds);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == nThreadsBefore; }, 5000));
}

// Regression: a stop asked to retire a handle that a release had already taken further, which
// the handle's life state refuses as a move back, with an error line at every release.
TEST_F(LifecycleTest, StopsThatMeetAReleaseLeaveTheHandleWhereItIsWithoutAnError)
{
    SetNetworkValid();
    ASSERT_EQ(TolvaneRun(), 0);
    ASSERT_TRUE(WaitForReloads(1));
    std::thread tOther([] { TolvaneStop(); });
    EXPECT_EQ(TolvaneStop(), 0);
    tOther.join();
    EXPECT_EQ(TolvaneStop(), 0);  // a fresh handle, retired straight from fresh and released
    for (const ZuLogLine& oLine : ZuLogCaptureLines()) {
        EXPECT_NE(oLine.nLevel, ZU_LOG_LEVEL_ERR) << oLine.strText;
    }
}

TEST(SingletonTest, ConcurrentFirstCallsCreateOneHandle)
{
    const int nThreads = 8;
    std::atomic<int> nReady(0);
    CTolvaneHandle* aSeen[nThreads] = {};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < nThreads; ++i) {
        vThreads.emplace_back([&, i] {
            ++nReady;
            while (nReady.load() < nThreads) std::this_thread::yield();
            aSeen[i] = CTolvaneHandle::GetInstance();
        });
    }
    for (std::thread& t : vThreads) t.join();
    ASSERT_NE(aSeen[0], nullptr);
    for (int i = 1; i < nThreads; ++i) EXPECT_EQ(aSeen[i], aSeen[0]) << i;
    EXPECT_EQ(aSeen[0]->GetRunFlag(), 0);
    CTolvaneHandle::ReleaseInstance();
}

TEST(WorkerEntryTest, NullHandleIsRefusedAndTheThreadDetachesItself)
{
    struct Case {
        void* (*pFn)(void*);
        const char* pTag;
    };
    const Case aCases[] = {{MsgHandle, "MsgHandle"}, {ListenHandle, "ListenHandle"}};
    ZuLogCaptureBegin();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pTag);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, c.pFn, nullptr), 0);
        EXPECT_TRUE(WaitForLines(ZU_LOG_LEVEL_ERR, c.pTag, "pTolvaneHandle is NULL", 1, 5000));
    }
    ZuLogCaptureEnd();
}
