// The tick timers, driven by base ticks that TolvaneHeartBeat queues and the MsgHandle thread
// dispatches; which timers fire is read from the OnTimer calls the dispatcher makes.
#include <gtest/gtest.h>

#include <vector>

#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "tolvane/tolvane.h"

namespace {

class TimerTest : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        StartDispatcher();
    }

    // The timer list belongs to the dispatcher's thread; the test takes the resource lock
    // that OnMessage holds around every handler.
    void Set(int32_t nId, uint32_t nInterval)
    {
        m_pHandle->ResLock();
        m_pHandle->SetTimer(nId, nInterval);
        m_pHandle->ResUnlock();
    }
    void Kill(int32_t nId)
    {
        m_pHandle->ResLock();
        m_pHandle->KillTimer(nId);
        m_pHandle->ResUnlock();
    }

    // One base tick; the ids of the timers it made fire, in the order they were dispatched.
    std::vector<int32_t> Tick()
    {
        size_t nBefore = TapCallsOf("OnTimer").size();
        size_t nBaseBefore = BaseTicks();
        EXPECT_EQ(TolvaneHeartBeat(), 0);
        // The tap records OnTimer(0) after it returned, so its due timers are queued by then
        // and the fence lands behind them.
        EXPECT_TRUE(WaitUntil([&] { return BaseTicks() == nBaseBefore + 1; }, 5000));
        EXPECT_TRUE(Fence(++m_nFence));
        std::vector<TapCall> vCalls = TapCallsOf("OnTimer");
        std::vector<int32_t> vFired;
        for (size_t i = nBefore; i < vCalls.size(); ++i) {
            if (vCalls[i].nId != 0) vFired.push_back(vCalls[i].nId);
        }
        return vFired;
    }

    size_t BaseTicks()
    {
        size_t n = 0;
        for (const TapCall& c : TapCallsOf("OnTimer")) n += c.nId == 0 ? 1 : 0;
        return n;
    }

    int32_t m_nFence = 0;
};

typedef std::vector<int32_t> Ids;

}  // namespace

TEST_F(TimerTest, IntervalZeroNeverFiresAndIntervalOneFiresOnEveryTick)
{
    Set(40, 0);
    Set(41, 1);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Tick(), Ids({41}));
    }
}

TEST_F(TimerTest, TimersDueOnTheSameTickFireInListOrder)
{
    Set(31, 3);
    Set(30, 3);
    Set(32, 2);
    EXPECT_EQ(Tick(), Ids());
    EXPECT_EQ(Tick(), Ids({32}));
    EXPECT_EQ(Tick(), Ids({31, 30}));
    EXPECT_EQ(Tick(), Ids({32}));
}

TEST_F(TimerTest, SetAgainRestartsTheCountWithoutDuplicatingOrMovingTheTimer)
{
    Set(50, 3);
    Set(51, 3);
    EXPECT_EQ(Tick(), Ids());
    Set(50, 3);  // count back to 0, still first in the list
    EXPECT_EQ(Tick(), Ids());
    EXPECT_EQ(Tick(), Ids({51}));
    EXPECT_EQ(Tick(), Ids({50}));
    Set(51, 1);
    Set(50, 1);
    EXPECT_EQ(Tick(), Ids({50, 51}));
}

TEST_F(TimerTest, KillRemovesOnlyTheNamedTimerAndAKilledTimerSetAgainGoesToTheTail)
{
    Kill(99);  // empty list
    EXPECT_EQ(Tick(), Ids());
    Set(60, 1);
    Set(61, 1);
    Set(62, 1);
    Kill(99);  // not in the list
    EXPECT_EQ(Tick(), Ids({60, 61, 62}));
    Kill(61);  // in the middle
    EXPECT_EQ(Tick(), Ids({60, 62}));
    Kill(60);  // the head
    EXPECT_EQ(Tick(), Ids({62}));
    Set(60, 1);
    EXPECT_EQ(Tick(), Ids({62, 60}));
}

TEST_F(CoreFixture, BaseTickWithoutTimersQueuesNothingAndEmptyListResultsAreMinusOne)
{
    EXPECT_EQ(m_pHandle->OnBaseTimer(), -1);
    EXPECT_EQ(m_pHandle->DelAllTimer(), -1);
    EXPECT_EQ(m_pHandle->OnMessage(MSG_BASE_TIMER, 0, 0, nullptr, 0), 0);
    StartDispatcher();
    ASSERT_TRUE(Fence());
    std::vector<TapCall> vCalls = CallsWithoutFences();
    ASSERT_EQ(vCalls.size(), 1u);  // the base tick called directly above, nothing queued
    EXPECT_EQ(vCalls[0].strHandler, "OnTimer");

    m_pHandle->ResLock();
    m_pHandle->SetTimer(70, 1);
    EXPECT_EQ(m_pHandle->OnBaseTimer(), 0);
    EXPECT_EQ(m_pHandle->DelAllTimer(), 0);
    EXPECT_EQ(m_pHandle->DelAllTimer(), -1);
    m_pHandle->ResUnlock();
}
