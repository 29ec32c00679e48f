// TolvaneStop while 20 channels relay: the stop ends within its bound, nothing is used after
// it is freed (the AddressSanitizer and ThreadSanitizer builds run the same test), and the
// service starts again and relays as before. TOLVANE_STOP_ITERATIONS sets the number of rounds
// (docs/hardening.md runs 200); the default keeps the ctest run short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "HardeningFixture.h"
#include "LoadRig.h"

namespace {

const int kChannelCount = 20;
const int kRate = 50;
// TolvaneStop pauses one second, then joins the listen thread, which the stop has woken from its
// wait; the bound leaves room for a loaded machine.
const double kStopBoundS = 3.5;

int Iterations()
{
    const char* p = std::getenv("TOLVANE_STOP_ITERATIONS");
    int n = p != nullptr ? std::atoi(p) : 0;
    return n > 0 ? n : 4;
}

class StopUnderLoadTest : public HardeningFixture {};

TEST_F(StopUnderLoadTest, StopWhileTwentyChannelsRelay)
{
    LoadRig oRig(kChannelCount, kRate);
    Configure(oRig.Entries());
    m_phone.SetAutoRead(true);
    const int nBaseSockets = CountSockets();
    ASSERT_TRUE(oRig.Start());
    int nRunningSockets = -1;
    double dMaxStop = 0;
    const int nIterations = Iterations();
    for (int i = 0; i < nIterations; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        // A stop leaves the channels CALL_STATUS_TALKING with their senders known; the start's
        // reload leaves them idle. The senders change before the start: a datagram of the old
        // sender after the reload would open its call again, and one talker is heard per call,
        // so the new sender would then wait for that call to fall silent.
        oRig.SwitchAllSenders();
        ASSERT_EQ(0, StartService());
        std::vector<uint64_t> vBefore;
        for (int c = 0; c < kChannelCount; ++c) vBefore.push_back(oRig.Relayed(c));
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (int c = 0; c < kChannelCount; ++c) {
                    if (oRig.Relayed(c) < vBefore[c] + 5) return false;
                }
                return true;
            },
            10000))
            << "not every channel relays";
        // Listen and relay sockets of all channels: the same count every round.
        int nSockets = CountSockets();
        if (nRunningSockets < 0) nRunningSockets = nSockets;
        EXPECT_EQ(nRunningSockets, nSockets);

        auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(0, TolvaneStop());
        m_bStarted = false;
        double dStop =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        EXPECT_LT(dStop, kStopBoundS);
        if (dStop > dMaxStop) dMaxStop = dStop;
    }
    EXPECT_EQ(0u, oRig.Corrupted());
    ASSERT_EQ(0, StartService());
    StopService();
    oRig.Stop();
    // Nothing of the service is left open, only the rig's 21 sinks.
    EXPECT_EQ(nBaseSockets + 21, CountSockets());
    std::printf(
        "stop under load: %d rounds, %d channels, %llu datagrams sent, %llu relayed, "
        "longest stop %.2f s\n",
        nIterations, kChannelCount, static_cast<unsigned long long>(oRig.Sent()),
        static_cast<unsigned long long>(oRig.RelayedTotal()), dMaxStop);
}

}  // namespace
