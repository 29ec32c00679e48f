// The tick timers, driven by base ticks that TolvaneHeartBeat queues and the MsgHandle thread
// dispatches.
//
// A timer's firing shows only through its handler, and the one timer with a handler of its own
// is the listen check (TIMER_CHECK_LISTEN), which counts the retry of every channel. So each
// scenario runs once for every timer in it, with that timer given the listen check's id and the
// others their own: the channel's retry count after a tick says how often that timer fired on
// it. (Timers due on the same tick are queued in list order; with only one timer visible at a
// time, that order itself is not seen here.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "TimerNode.h"
#include "tolvane/tolvane.h"

namespace {

typedef std::vector<int32_t> Ids;

// One step of a scenario: set a timer, kill one, or tick and expect these timers to fire.
struct Step {
    enum Op { kSet, kKill, kTick } eOp;
    int32_t nId;
    uint32_t nInterval;
    Ids vFired;
};

Step Set(int32_t nId, uint32_t nInterval)
{
    return {Step::kSet, nId, nInterval, {}};
}

Step Kill(int32_t nId)
{
    return {Step::kKill, nId, 0, {}};
}

Step Tick(const Ids& vFired)
{
    return {Step::kTick, 0, 0, vFired};
}

class TimerTest : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        ASSERT_EQ(LoadChannels(m_pHandle, 1).size(), 1u);
        StartDispatcher();
    }

    // Runs vSteps once for every timer they set, that one as the listen check.
    void RunWithEachAsTheListenCheck(const std::vector<Step>& vSteps)
    {
        std::set<int32_t> sTimers;
        for (const Step& s : vSteps) {
            if (s.eOp == Step::kSet) sTimers.insert(s.nId);
        }
        for (int32_t nWatched : sTimers) {
            SCOPED_TRACE(testing::Message() << "timer " << nWatched << " watched");
            m_pHandle->ResLock();
            m_pHandle->DelAllTimer();
            m_pHandle->ResUnlock();
            SetChannel(m_pHandle, 0, CALL_STATUS_IDLE, 0);
            int nStep = 0;
            for (const Step& s : vSteps) {
                SCOPED_TRACE(testing::Message() << "step " << nStep++);
                const int32_t nId = s.nId == nWatched ? TIMER_CHECK_LISTEN : s.nId;
                m_pHandle->ResLock();
                if (s.eOp == Step::kSet) m_pHandle->SetTimer(nId, s.nInterval);
                if (s.eOp == Step::kKill) m_pHandle->KillTimer(nId);
                m_pHandle->ResUnlock();
                if (s.eOp == Step::kTick) {
                    EXPECT_EQ(TickFires(), std::count(s.vFired.begin(), s.vFired.end(), nWatched));
                }
            }
        }
    }

    // One base tick, as the heartbeat queues it: how often the listen check ran on it.
    int TickFires()
    {
        EXPECT_EQ(TolvaneHeartBeat(), 0);
        // The first fence lands behind the tick, so once it is handled the tick has queued its
        // due timers; the second lands behind those.
        EXPECT_TRUE(Fence());
        EXPECT_TRUE(Fence());
        // Up to three checks count 1, 2, 3 from 0; each tick starts again from 0.
        int nFires = ChannelAt(m_pHandle, 0).nRetryCnt;
        SetChannel(m_pHandle, 0, CALL_STATUS_IDLE, 0);
        return nFires;
    }
};

}  // namespace

TEST_F(TimerTest, IntervalZeroNeverFiresAndIntervalOneFiresOnEveryTick)
{
    RunWithEachAsTheListenCheck(
        {Set(40, 0), Set(41, 1), Tick({41}), Tick({41}), Tick({41}), Tick({41})});
}

TEST_F(TimerTest, TimersDueOnTheSameTickAllFireOnIt)
{
    RunWithEachAsTheListenCheck(
        {Set(31, 3), Set(30, 3), Set(32, 2), Tick({}), Tick({32}), Tick({31, 30}), Tick({32})});
}

TEST_F(TimerTest, SetAgainRestartsTheCountWithoutDuplicatingTheTimer)
{
    RunWithEachAsTheListenCheck(
        {Set(50, 3), Set(51, 3), Tick({}), Set(50, 3),  // count back to 0, and still one timer
         Tick({}), Tick({51}), Tick({50}), Set(51, 1), Set(50, 1), Tick({50, 51})});
}

TEST_F(TimerTest, KillRemovesOnlyTheNamedTimerAndAKilledTimerCanBeSetAgain)
{
    RunWithEachAsTheListenCheck({Kill(99),  // empty list
                                 Tick({}), Set(60, 1), Set(61, 1), Set(62, 1),
                                 Kill(99),  // not in the list
                                 Tick({60, 61, 62}),
                                 Kill(61),  // in the middle
                                 Tick({60, 62}),
                                 Kill(60),  // the head
                                 Tick({62}), Set(60, 1), Tick({62, 60})});
}

TEST_F(CoreFixture, BaseTickWithoutTimersQueuesNothingAndEmptyListResultsAreMinusOne)
{
    EXPECT_EQ(m_pHandle->OnBaseTimer(), -1);
    EXPECT_EQ(m_pHandle->DelAllTimer(), -1);
    EXPECT_EQ(m_pHandle->OnMessage(MSG_BASE_TIMER, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(QueuedMessagesThenEmpty(), 0);

    m_pHandle->ResLock();
    m_pHandle->SetTimer(70, 1);
    EXPECT_EQ(m_pHandle->OnBaseTimer(), 0);
    m_pHandle->ResUnlock();
    EXPECT_EQ(QueuedMessagesThenEmpty(), 1);  // the probe sees a due timer
    m_pHandle->ResLock();
    EXPECT_EQ(m_pHandle->DelAllTimer(), 0);
    EXPECT_EQ(m_pHandle->DelAllTimer(), -1);
    m_pHandle->ResUnlock();
}

// Guards against a heartbeat queued without waking the dispatcher on a tick on which a timer
// falls due: the listen check would then wait for the next message that wakes it, up to a
// second late. The ticks between are queued quietly; no fence is used, since a fence wakes
// the dispatcher and would hide a late check.
TEST_F(TimerTest, QuietHeartbeatsStillFireATimerOnTheTickItFallsDue)
{
    m_pHandle->ResLock();
    m_pHandle->DelAllTimer();
    m_pHandle->SetTimer(TIMER_CHECK_LISTEN, 5);
    m_pHandle->ResUnlock();
    SetChannel(m_pHandle, 0, CALL_STATUS_IDLE, 0);
    for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE(testing::Message() << "round " << nRound);
        for (int nTick = 1; nTick < 5; ++nTick) {
            ASSERT_EQ(TolvaneHeartBeat(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(ChannelAt(m_pHandle, 0).nRetryCnt, 0) << "fired early, tick " << nTick;
        }
        ASSERT_EQ(TolvaneHeartBeat(), 0);
        int32_t nRetry = 0;
        for (int i = 0; i < 200 && nRetry == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            nRetry = ChannelAt(m_pHandle, 0).nRetryCnt;
        }
        EXPECT_EQ(nRetry, 1) << "the fifth tick did not run the listen check within 2 s";
        SetChannel(m_pHandle, 0, CALL_STATUS_IDLE, 0);
    }
}
