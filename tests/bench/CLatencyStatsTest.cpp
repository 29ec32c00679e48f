// The sink's accounting: a relay that loses, repeats or reorders datagrams must be reported
// as doing so, and the latency percentiles must be the nearest-rank ones.
#include "CLatencyStats.h"

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bench::CLatencyStats;

struct ArrivalCase {
    const char* pName;
    uint32_t nChannels;
    uint32_t nExpected;
    std::vector<std::pair<uint32_t, uint32_t>> vArrivals;  // (channel, sequence)
    uint64_t nReceived;
    uint64_t nLost;
    uint64_t nDuplicates;
    uint64_t nReordered;
    uint64_t nOutOfRange;
};

TEST(CLatencyStatsTest, CountsLossDuplicatesReorderingAndStrays)
{
    const std::vector<ArrivalCase> vCases = {
        {"all in order", 2, 3, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}, 6, 0, 0, 0, 0},
        {"nothing arrived", 2, 3, {}, 0, 6, 0, 0, 0},
        {"one lost in the middle", 1, 4, {{0, 0}, {0, 1}, {0, 3}}, 3, 1, 0, 0, 0},
        {"last ones lost", 1, 4, {{0, 0}, {0, 1}}, 2, 2, 0, 0, 0},
        {"a duplicate is not a second arrival", 1, 2, {{0, 0}, {0, 0}, {0, 1}}, 2, 0, 1, 0, 0},
        {"a late one counts once as reordered", 1, 3, {{0, 0}, {0, 2}, {0, 1}}, 3, 0, 0, 1, 0},
        {"a late duplicate is a duplicate only",
         1,
         3,
         {{0, 0}, {0, 2}, {0, 0}, {0, 1}},
         3,
         0,
         1,
         1,
         0},
        // Reordering is per channel: interleaved channels in their own order are in order.
        {"channels interleaved", 2, 2, {{1, 0}, {0, 0}, {1, 1}, {0, 1}}, 4, 0, 0, 0, 0},
        {"stray channel and sequence", 1, 2, {{0, 0}, {1, 0}, {0, 2}, {0, 1}}, 2, 0, 0, 0, 2},
    };
    for (const ArrivalCase& stCase : vCases) {
        SCOPED_TRACE(stCase.pName);
        CLatencyStats stStats(stCase.nChannels, stCase.nExpected);
        for (const auto& stArrival : stCase.vArrivals) {
            stStats.Record(stArrival.first, stArrival.second, 1000);
        }
        EXPECT_EQ(static_cast<uint64_t>(stCase.nChannels) * stCase.nExpected, stStats.Expected());
        EXPECT_EQ(stCase.nReceived, stStats.Received());
        EXPECT_EQ(stCase.nLost, stStats.Lost());
        EXPECT_EQ(stCase.nDuplicates, stStats.Duplicates());
        EXPECT_EQ(stCase.nReordered, stStats.Reordered());
        EXPECT_EQ(stCase.nOutOfRange, stStats.OutOfRange());
    }
}

TEST(CLatencyStatsTest, PercentilesAreNearestRankOverFirstArrivals)
{
    // Latencies 100 down to 1 in arrival order; a duplicate with a huge latency must not
    // count, or max would be wrong.
    CLatencyStats stStats(1, 100);
    for (uint32_t i = 0; i < 100; ++i) stStats.Record(0, i, 100 - static_cast<int64_t>(i));
    stStats.Record(0, 5, 1000000);
    EXPECT_EQ(50, stStats.Percentile(0.50));
    EXPECT_EQ(99, stStats.Percentile(0.99));
    EXPECT_EQ(1, stStats.Percentile(0.001));
    EXPECT_EQ(100, stStats.Max());
    // Recording after a percentile was asked for sorts again.
    CLatencyStats stOne(1, 2);
    stOne.Record(0, 0, 7);
    EXPECT_EQ(7, stOne.Percentile(0.99));
    stOne.Record(0, 1, 3);
    EXPECT_EQ(3, stOne.Percentile(0.50));
    EXPECT_EQ(7, stOne.Max());
}

TEST(CLatencyStatsTest, NoSampleGivesZero)
{
    CLatencyStats stStats(3, 10);
    EXPECT_EQ(0, stStats.Percentile(0.5));
    EXPECT_EQ(0, stStats.Max());
    EXPECT_EQ(30u, stStats.Lost());
}

}  // namespace
