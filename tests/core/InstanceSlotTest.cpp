// The instance slot on its own: pins, the emptying that a release ends with, the count of
// releases a second releaser waits on, and the stopped state that outlives the handle. The slot
// never looks into its handle, so these tests hand it the addresses of stand-ins; no handle is
// made and no lock is needed (one thread).
#include <gtest/gtest.h>

#include <string>

#include "CInstanceSlot.h"
#include "LogLines.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

int g_aStandIns[2];

CTolvaneHandle* StandIn(int nIndex)
{
    return reinterpret_cast<CTolvaneHandle*>(&g_aStandIns[nIndex]);
}

int ErrorLines()
{
    int nCount = 0;
    for (const ZuLogLine& oLine : ZuLogCaptureLines()) nCount += oLine.nLevel == ZU_LOG_LEVEL_ERR;
    return nCount;
}

// Regression: a slot emptied while an entry point still pinned its handle would let the
// release destroy the handle under that entry point.
TEST(CInstanceSlotTest, APinnedHandleStaysUntilEveryPinIsBackAndEachEmptyingCountsARelease)
{
    ZuLogCaptureBegin();
    CInstanceSlot oSlot;
    EXPECT_EQ(oSlot.Get(), nullptr);
    EXPECT_EQ(oSlot.Pin(), nullptr) << "nothing to pin in an empty slot";
    EXPECT_FALSE(oSlot.IsPinned());

    ASSERT_EQ(oSlot.Fill(StandIn(0)), 0);
    EXPECT_EQ(oSlot.Pin(), StandIn(0));
    EXPECT_EQ(oSlot.Pin(), StandIn(0));
    oSlot.Unpin();
    EXPECT_TRUE(oSlot.IsPinned()) << "one pin of two given back";
    EXPECT_EQ(ErrorLines(), 0);

    EXPECT_EQ(oSlot.Empty(), -1);
    EXPECT_EQ(CountLogLines(ZU_LOG_LEVEL_ERR, "Empty", "Instance slot still pinned, not emptied"),
              1);
    EXPECT_EQ(oSlot.Get(), StandIn(0));
    EXPECT_EQ(oSlot.Releases(), 0u);

    oSlot.Unpin();
    EXPECT_FALSE(oSlot.IsPinned());
    EXPECT_EQ(oSlot.Empty(), 0);
    EXPECT_EQ(oSlot.Get(), nullptr);
    EXPECT_EQ(oSlot.Releases(), 1u);

    // The next handle may sit at the address of the last: the count tells the releases apart.
    ASSERT_EQ(oSlot.Fill(StandIn(0)), 0);
    EXPECT_EQ(oSlot.Empty(), 0);
    EXPECT_EQ(oSlot.Releases(), 2u);
    ZuLogCaptureEnd();
}

TEST(CInstanceSlotTest, FaultsOfItsUserAreRefusedWithALineAndChangeNothing)
{
    ZuLogCaptureBegin();
    CInstanceSlot oSlot;
    EXPECT_EQ(oSlot.Empty(), -1);
    EXPECT_EQ(CountLogLines(ZU_LOG_LEVEL_ERR, "Empty", "Instance slot empty, not emptied"), 1);
    EXPECT_EQ(oSlot.Releases(), 0u) << "no release counted";

    oSlot.Unpin();
    EXPECT_EQ(CountLogLines(ZU_LOG_LEVEL_ERR, "Unpin", "Instance slot has no pin to give back"), 1);
    EXPECT_FALSE(oSlot.IsPinned()) << "the count is not driven below 0";
    oSlot.Fill(StandIn(0));
    oSlot.Pin();
    oSlot.Unpin();
    EXPECT_FALSE(oSlot.IsPinned());

    EXPECT_EQ(oSlot.Fill(StandIn(1)), -1);
    EXPECT_EQ(CountLogLines(ZU_LOG_LEVEL_ERR, "Fill", "Instance slot full, handle not taken"), 1);
    EXPECT_EQ(oSlot.Get(), StandIn(0)) << "the handle in the slot stays";
    ASSERT_EQ(oSlot.Empty(), 0);
    EXPECT_EQ(oSlot.Fill(nullptr), -1);
    EXPECT_EQ(
        CountLogLines(ZU_LOG_LEVEL_ERR, "Fill", "Instance slot given no handle, handle not taken"),
        1);
    EXPECT_EQ(oSlot.Get(), nullptr);
    ZuLogCaptureEnd();
}

// Regression: a stopped state kept with the handle would end with the release at the end of
// TolvaneStop, and the heartbeat that goes on would fill a fresh handle's queue that no thread
// drains.
TEST(CInstanceSlotTest, TheStoppedStateOutlivesTheHandle)
{
    CInstanceSlot oSlot;
    EXPECT_FALSE(oSlot.IsStopped());
    oSlot.Fill(StandIn(0));
    oSlot.SetStopped(true);
    ASSERT_EQ(oSlot.Empty(), 0);
    EXPECT_TRUE(oSlot.IsStopped());
    oSlot.Fill(StandIn(1));
    EXPECT_TRUE(oSlot.IsStopped()) << "a handle made meanwhile is still refused";
    oSlot.SetStopped(false);
    EXPECT_FALSE(oSlot.IsStopped());
}

}  // namespace
