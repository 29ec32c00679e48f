// The call-id and loopback-port pools: offer sequence, wrap-around, exhaustion and freeing.
// Each test case runs in a fresh process, so both counters start at the bottom of their range.
#include "IdPools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct PoolCase {
    const char* pName;
    int32_t (*pfnGet)(int32_t);
    int32_t (*pfnSet)(int32_t);
    int32_t nLow;
    int32_t nHigh;
};

const PoolCase kPools[] = {
    {"call id", GetUnusedCallId, SetUnusedCallId, 170001, 170100},
    {"loopback port", GetUnusedTransPort, SetUnusedTransPort, 200, 220},
};

}  // namespace

// Emptying a table must not reset its counter: a reload hands out the next values.
TEST(IdPools, OffersRunThroughTheRangeAndClearingKeepsTheCounter)
{
    for (const PoolCase& stPool : kPools) {
        SCOPED_TRACE(stPool.pName);
        EXPECT_EQ(stPool.nLow, stPool.pfnGet(0));
        EXPECT_EQ(stPool.nLow + 1, stPool.pfnGet(7));
        EXPECT_EQ(stPool.nLow + 2, stPool.pfnGet(-3));
        EXPECT_EQ(0, stPool.pfnSet(0));
        EXPECT_EQ(stPool.nLow + 3, stPool.pfnGet(0));
    }
}

// The upper bound itself is offered; the offer after it is the lower bound.
TEST(IdPools, WrapsAfterOfferingTheUpperBound)
{
    for (const PoolCase& stPool : kPools) {
        SCOPED_TRACE(stPool.pName);
        std::vector<int32_t> vSeen;
        for (int32_t nExpected = stPool.nLow; nExpected <= stPool.nHigh; nExpected++) {
            if (vSeen.size() == 20) {
                stPool.pfnSet(0);
                vSeen.clear();
            }
            int32_t nValue = stPool.pfnGet(0);
            ASSERT_EQ(nExpected, nValue);
            vSeen.push_back(nValue);
        }
        stPool.pfnSet(0);
        EXPECT_EQ(stPool.nLow, stPool.pfnGet(0));
    }
}

// With 20 values held every offer counts as held (even one never handed out): -1 after ten
// offers, and the counter has still moved on by ten.
TEST(IdPools, TwentyHeldValuesExhaustThePool)
{
    for (const PoolCase& stPool : kPools) {
        SCOPED_TRACE(stPool.pName);
        for (int32_t i = 0; i < 20; i++) {
            ASSERT_EQ(stPool.nLow + i, stPool.pfnGet(0));
        }
        EXPECT_EQ(-1, stPool.pfnGet(0));
        stPool.pfnSet(0);
        // Offers nLow+20 .. nLow+29 were refused (wrapping for the 21-value port range).
        int32_t nNext = stPool.nLow + 30;
        if (nNext > stPool.nHigh) {
            nNext -= stPool.nHigh - stPool.nLow + 1;
        }
        EXPECT_EQ(nNext, stPool.pfnGet(0));
    }
}

// A held offer is skipped, and freeing one value frees only that one.
TEST(IdPools, HeldOfferIsSkippedAndSingleFreeReleasesOnlyThatValue)
{
    for (int32_t nPort = 200; nPort <= 219; nPort++) {
        ASSERT_EQ(nPort, GetUnusedTransPort(0));
    }
    for (int32_t nPort = 219; nPort >= 202; nPort--) {
        EXPECT_EQ(0, SetUnusedTransPort(nPort));
    }
    EXPECT_EQ(220, GetUnusedTransPort(0));  // held now: 200, 201, 220
    EXPECT_EQ(0, SetUnusedTransPort(201));  // held now: 200, 220
    EXPECT_EQ(201, GetUnusedTransPort(0));  // 200 skipped, counter left at 202
    EXPECT_EQ(202, GetUnusedTransPort(0));
}

// Regression: a single free left an empty slot in the middle of the used table, and the lookup,
// which stops at the first empty slot, then took every value behind it for free: a held value
// was handed out a second time.
TEST(IdPools, SingleFreeLeavesEveryOtherValueHeld)
{
    for (const PoolCase& stPool : kPools) {
        SCOPED_TRACE(stPool.pName);
        std::vector<int32_t> vHeld;
        for (int32_t i = 0; i < 20; i++) {
            vHeld.push_back(stPool.pfnGet(0));
            ASSERT_EQ(stPool.nLow + i, vHeld.back());
        }
        // A full table refuses ten offers: the counter now points into the held values.
        EXPECT_EQ(-1, stPool.pfnGet(0));
        EXPECT_EQ(0, stPool.pfnSet(stPool.nLow + 1));
        vHeld.erase(vHeld.begin() + 1);
        // Whatever comes out now must be a value nobody holds, and only the freed value and
        // the values never handed out are such values.
        for (int32_t i = 0; i < 3; i++) {
            int32_t nValue = stPool.pfnGet(0);
            if (nValue == -1) continue;
            for (int32_t nHeld : vHeld) ASSERT_NE(nHeld, nValue) << "handed out twice";
            vHeld.push_back(nValue);
        }
        stPool.pfnSet(0);
    }
}

TEST(IdPools, TransAddrIsLoopbackAndRefusesMissingBuffer)
{
    char szBuf[32];
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(-1, GetUnusedTransAddr(0, nullptr, 32));
    EXPECT_EQ(-1, GetUnusedTransAddr(0, szBuf, 0));
    EXPECT_EQ(-1, GetUnusedTransAddr(0, szBuf, -5));
    EXPECT_EQ('x', szBuf[0]);
    EXPECT_EQ(0, GetUnusedTransAddr(3, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("127.0.0.1", szBuf);
}
