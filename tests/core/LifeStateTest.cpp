// A handle's life state on its own: it moves only forward, staying put is no move, and a move
// back is refused with an error line rather than dropped or done.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "CLifeState.h"
#include "LogLines.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

// Regression: a move back (a stop's retirement landing on a handle already being released)
// that took effect would let Run start workers on a handle whose release has begun; one that
// was dropped without a line hid the caller's fault.
TEST(CLifeStateTest, MovesForwardOnlyAndRefusesAMoveBackWithAnErrorLine)
{
    const CLifeState::State aStates[] = {CLifeState::kFresh, CLifeState::kRunning,
                                         CLifeState::kRetired, CLifeState::kReleasing};
    ZuLogCaptureBegin();
    for (CLifeState::State eFrom : aStates) {
        for (CLifeState::State eTo : aStates) {
            SCOPED_TRACE(std::string(CLifeState::Name(eFrom)) + " -> " + CLifeState::Name(eTo));
            CLifeState oLife;
            EXPECT_EQ(oLife.Get(), CLifeState::kFresh);
            if (eFrom != CLifeState::kFresh) {
                ASSERT_EQ(oLife.MoveTo(eFrom), 0);
            }
            ZuLogCaptureClear();

            const bool bBack = eTo < eFrom;
            EXPECT_EQ(oLife.MoveTo(eTo), bBack ? -1 : 0);
            EXPECT_EQ(oLife.Get(), bBack ? eFrom : eTo);
            const std::string strLine = std::string("Handle is ") + CLifeState::Name(eFrom) +
                                        ", refused to move back to " + CLifeState::Name(eTo);
            EXPECT_EQ(CountLogLines(ZU_LOG_LEVEL_ERR, "MoveTo", strLine), bBack ? 1 : 0);
            EXPECT_EQ(ZuLogCaptureLines().size(), bBack ? 1u : 0u) << "no other line";
        }
    }
    ZuLogCaptureEnd();
}

}  // namespace
