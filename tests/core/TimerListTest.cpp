// The handle's tick timers on their own: which timers each base tick fires and in what order,
// what Set, Kill and DelAll do to the list, and the quiet ticks the heartbeat may queue without
// a wake-up. No handle, no thread: the list is called as its owner calls it, with the resource
// lock held. (The core's TimerTest sees one timer at a time through the listen check; the order
// of timers due on the same tick is seen only here.)
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "CTimerList.h"

namespace {

typedef std::vector<int32_t> Ids;

// One base tick; the ids it fired, in the order fired.
Ids Tick(CTimerList& oTimers, int32_t* pResult = nullptr)
{
    Ids vFired;
    const int32_t nResult = oTimers.CountTick([&vFired](int32_t nId) { vFired.push_back(nId); });
    if (pResult != nullptr) *pResult = nResult;
    return vFired;
}

TEST(CTimerListTest, ATimerOfIntervalNFiresOnEveryNthTickAndOneOfIntervalZeroNever)
{
    struct Case {
        uint32_t nInterval;
        std::vector<int> vFiringTicks;  // of ticks 1..12
    };
    const Case aCases[] = {
        {0, {}},
        {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {2, {2, 4, 6, 8, 10, 12}},
        {5, {5, 10}},
        {13, {}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE("interval " + std::to_string(c.nInterval));
        CTimerList oTimers;
        ASSERT_EQ(oTimers.Set(16, c.nInterval), 0);
        std::vector<int> vTicks;
        for (int nTick = 1; nTick <= 12; ++nTick) {
            const Ids vFired = Tick(oTimers);
            if (!vFired.empty()) {
                EXPECT_EQ(vFired, Ids{16});
                vTicks.push_back(nTick);
            }
        }
        EXPECT_EQ(vTicks, c.vFiringTicks);
    }
}

TEST(CTimerListTest, TimersDueOnOneTickFireInListOrderAndAKilledTimerSetAgainGoesLast)
{
    CTimerList oTimers;
    ASSERT_EQ(oTimers.Set(3, 2), 0);
    ASSERT_EQ(oTimers.Set(1, 1), 0);
    ASSERT_EQ(oTimers.Set(2, 2), 0);
    EXPECT_EQ(Tick(oTimers), (Ids{1}));
    EXPECT_EQ(Tick(oTimers), (Ids{3, 1, 2}));

    ASSERT_EQ(oTimers.Kill(3), 0);
    ASSERT_EQ(oTimers.Set(3, 2), 0);
    EXPECT_EQ(Tick(oTimers), (Ids{1}));
    EXPECT_EQ(Tick(oTimers), (Ids{1, 2, 3}));
}

// Regression: a SetTimer that appended a second node of the same id (or moved the timer to the
// tail, or kept its count) would fire the listen check twice, out of its place, or early after
// every reload.
TEST(CTimerListTest, SetOnATimerThatExistsRestartsItInItsPlace)
{
    CTimerList oTimers;
    ASSERT_EQ(oTimers.Set(16, 5), 0);
    ASSERT_EQ(oTimers.Set(7, 5), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Tick(oTimers).empty());
    ASSERT_EQ(oTimers.Set(16, 5), 0);  // restarted: 5 more ticks from here
    EXPECT_TRUE(Tick(oTimers).empty());
    EXPECT_EQ(Tick(oTimers), (Ids{7})) << "timer 7 kept its count";
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Tick(oTimers).empty());
    EXPECT_EQ(Tick(oTimers), (Ids{16})) << "once, on the fifth tick after the restart";
    ASSERT_EQ(oTimers.Set(16, 1), 0);  // a new interval takes effect
    EXPECT_EQ(Tick(oTimers), (Ids{16}));
    // Due together again: 16 still stands before 7.
    ASSERT_EQ(oTimers.Set(7, 1), 0);
    EXPECT_EQ(Tick(oTimers), (Ids{16, 7}));
}

TEST(CTimerListTest, KillDelAllAndTickOnAnEmptyListSayWhetherThereWasATimer)
{
    CTimerList oTimers;
    int32_t nResult = 0;
    EXPECT_TRUE(Tick(oTimers, &nResult).empty());
    EXPECT_EQ(nResult, -1) << "a tick with no timer";
    EXPECT_EQ(oTimers.Kill(16), -1);
    EXPECT_EQ(oTimers.DelAll(), -1);

    ASSERT_EQ(oTimers.Set(16, 1), 0);
    ASSERT_EQ(oTimers.Set(17, 1), 0);
    ASSERT_EQ(oTimers.Set(18, 1), 0);
    EXPECT_EQ(oTimers.Kill(99), -1) << "an id not in the list";
    EXPECT_EQ(oTimers.Kill(17), 0) << "from the middle";
    EXPECT_EQ(oTimers.Kill(17), -1) << "gone";
    EXPECT_EQ(Tick(oTimers, &nResult), (Ids{16, 18}));
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(oTimers.Kill(16), 0) << "the head";
    EXPECT_EQ(Tick(oTimers), (Ids{18}));
    EXPECT_EQ(oTimers.DelAll(), 0);
    EXPECT_TRUE(oTimers.IsEmpty());
    EXPECT_TRUE(Tick(oTimers, &nResult).empty());
    EXPECT_EQ(nResult, -1);
}

// Regression: a quiet tick counted past a timer's due tick would leave the MsgHandle thread
// asleep on the tick that fires it, and the listen check would run late.
TEST(CTimerListTest, QuietTicksEndBeforeTheTickThatFiresTheNextTimer)
{
    struct Case {
        const char* pName;
        std::vector<std::pair<int32_t, uint32_t>> vTimers;  // (id, interval), set in order
        int nTicks;                                         // counted after setting them
        int32_t nMax;
        int32_t nQuiet;
    };
    const Case aCases[] = {
        {"no timer", {}, 0, 4, 4},
        {"only interval 0", {{1, 0}}, 3, 4, 4},
        {"interval 1: every tick fires", {{1, 1}}, 0, 4, 0},
        {"interval 5, just set", {{16, 5}}, 0, 4, 4},
        {"interval 5, two ticks in", {{16, 5}}, 2, 4, 2},
        {"interval 5, due next tick", {{16, 5}}, 4, 4, 0},
        {"interval 5, just fired", {{16, 5}}, 5, 4, 4},
        {"the nearer of two", {{16, 5}, {2, 3}}, 1, 4, 1},
        {"the cap", {{16, 100}}, 0, 4, 4},
        {"cap 0", {{16, 100}}, 0, 0, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        CTimerList oTimers;
        for (const auto& t : c.vTimers) ASSERT_EQ(oTimers.Set(t.first, t.second), 0);
        for (int i = 0; i < c.nTicks; ++i) Tick(oTimers);
        const int32_t nQuiet = oTimers.QuietTicks(c.nMax);
        EXPECT_EQ(nQuiet, c.nQuiet);
        // What the count promises: that many ticks fire nothing.
        for (int32_t i = 0; i < nQuiet; ++i) EXPECT_TRUE(Tick(oTimers).empty()) << "tick " << i;
    }
}

}  // namespace
