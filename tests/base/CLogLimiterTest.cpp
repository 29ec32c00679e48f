// The budget of a log call site: lines per one-second window, the count of the lines left out,
// and the note that tells it before the next line written.
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CLogLimiter.h"
#include "LogLines.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

TEST(CLogLimiterTest, AdmitsTheBudgetPerSecondAndCountsTheRestForTheNextAdmittedLine)
{
    struct Step {
        uint32_t nSecond;
        bool bAdmitted;
        uint32_t nSuppressed;  // reported when admitted
    };
    const uint32_t kBudget = 3;
    const Step aSteps[] = {
        {100, true, 0},  {100, true, 0},  {100, true, 0},  // the budget
        {100, false, 0}, {100, false, 0},                  // beyond it: counted
        {101, true, 2},                                    // the next second says how many
        {101, true, 0},  {101, true, 0},  {101, false, 0}, {105, true, 1},  // after a quiet period
        {104, true, 0},  // a clock read late counts as now
        {104, true, 0},  {105, false, 0}, {104, false, 0}, {106, true, 2},
    };
    CLogLimiter cLimit(kBudget);
    for (size_t i = 0; i < sizeof(aSteps) / sizeof(aSteps[0]); ++i) {
        const Step& s = aSteps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", second " + std::to_string(s.nSecond));
        uint32_t nSuppressed = 0xDEAD;
        EXPECT_EQ(s.bAdmitted, cLimit.AdmitAt(s.nSecond, &nSuppressed));
        EXPECT_EQ(s.bAdmitted ? s.nSuppressed : 0xDEAD, nSuppressed);
    }
}

TEST(CLogLimiterTest, ThreadsSharingASiteGetExactlyTheBudgetBetweenThemAndLoseNoCount)
{
    const uint32_t kBudget = 5;
    const int kThreads = 4;
    const int kPerThread = 2000;
    CLogLimiter cLimit(kBudget);
    std::atomic<int> nAdmitted(0);
    std::atomic<bool> bGo(false);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t) {
        vThreads.emplace_back([&] {
            while (!bGo.load()) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) {
                uint32_t nSuppressed = 0;
                if (cLimit.AdmitAt(7, &nSuppressed)) nAdmitted++;
            }
        });
    }
    bGo.store(true);
    for (std::thread& t : vThreads) t.join();
    EXPECT_EQ(static_cast<int>(kBudget), nAdmitted.load());
    uint32_t nSuppressed = 0;
    ASSERT_TRUE(cLimit.AdmitAt(8, &nSuppressed));
    EXPECT_EQ(static_cast<uint32_t>(kThreads * kPerThread) - kBudget, nSuppressed);
}

TEST(CLogLimiterTest, TheLineAfterRefusedOnesIsPrecededByANoteAtItsLevelAndTag)
{
    ZuLogCaptureSetQuiet(true);
    ZuLogCaptureBegin();
    zu_log_reset_level(ZU_LOG_LEVEL_DEBUG);
    const int aLevels[] = {ZU_LOG_LEVEL_ERR, ZU_LOG_LEVEL_WARN, ZU_LOG_LEVEL_INFO,
                           ZU_LOG_LEVEL_DEBUG};
    for (int nLevel : aLevels) {
        SCOPED_TRACE("level " + std::to_string(nLevel));
        ZuLogCaptureClear();
        CLogLimiter cLimit(2);
        // Refused calls are counted exactly, whatever second they fall into; the window is
        // left by waiting, so the next call is admitted.
        int nRefused = 0;
        for (int i = 0; i < 50; ++i) nRefused += cLimit.Admit(nLevel, "SomeSite", 12) ? 0 : 1;
        if (nRefused == 0) {
            // All 50 were spread over many seconds: nothing to note. Cannot happen in
            // microseconds, but a stopped machine must not fail the test.
            continue;
        }
        EXPECT_EQ(0, CountLogLines(
                         nLevel, "SomeSite",
                         "Suppressed " + std::to_string(nRefused) + " lines like the next one"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_TRUE(cLimit.Admit(nLevel, "SomeSite", 12));
        EXPECT_EQ(1, CountLogLines(
                         nLevel, "SomeSite",
                         "Suppressed " + std::to_string(nRefused) + " lines like the next one"));
        EXPECT_EQ(1u, ZuLogCaptureLines().size()) << "the note is written once, alone";
        // The next admitted line has nothing to note.
        ZuLogCaptureClear();
        if (cLimit.Admit(nLevel, "SomeSite", 12)) {
            EXPECT_TRUE(ZuLogCaptureLines().empty());
        }
    }
    ZuLogCaptureEnd();
}

}  // namespace
