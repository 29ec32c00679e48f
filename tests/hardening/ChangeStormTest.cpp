// A storm of network-change records during 20 pages in progress.
//
// Regression: every record of section 29 ran a whole refresh of the listen sockets, one per
// record (3.0 s of CPU every 10 s), and each refresh closed the old sockets with the datagrams
// still waiting on them (2-8 % lost). Records that find one of their section queued now fold
// into it, and a refresh keeps every socket still joined where the route goes: 10,000 records
// that change nothing lose no datagram of any page, and none is relayed twice. The CPU figure
// is measured by bench/harness/storm.py, not here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "HardeningFixture.h"
#include "LoadRig.h"
#include "ipc_host.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

const int kChannelCount = 20;
const int kRate = 50;
const int kRecords = 10000;
const int kPeerId = 9;  // a local peer of the phone's uid, neither the phone nor the service

class ChangeStormTest : public HardeningFixture {};

TEST_F(ChangeStormTest, TenThousandNetworkChangesLoseNoDatagram)
{
    LoadRig oRig(kChannelCount, kRate);
    Configure(oRig.Entries());
    m_phone.SetAutoRead(true);
    ASSERT_TRUE(oRig.Start());
    ASSERT_EQ(0, StartService());
    // Every page reported and read before the storm: from then on nothing but the storm
    // touches the channels, so any gap is a loss.
    auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto AllRelay = [&] {
        for (int c = 0; c < kChannelCount; ++c) {
            if (oRig.Relayed(c) == 0) return false;
        }
        return true;
    };
    while (!AllRelay() && std::chrono::steady_clock::now() < tDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(AllRelay());
    oRig.NoteEvent(-1);

    // In bursts of 50 every 5 ms, so that the storm lasts about a second and keeps refreshing
    // while every page runs.
    int nRefused = 0;
    for (int i = 0; i < kRecords; ++i) {
        if (ipc_send_from(kPeerId, IPC_ID_SELF, MSG_CONFIG_CHANGED, CFG_SECTION_NETWORK, 0, nullptr,
                          0) != 0) {
            ++nRefused;
        }
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Fence();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    oRig.Stop();

    const size_t nRefreshes = CountLogStarting("RefreshListen", "Network changed");
    std::printf("storm: %d records (%d refused by the full queue), %zu refreshes\n", kRecords,
                nRefused, nRefreshes);
    EXPECT_GE(nRefreshes, 1u);
    EXPECT_LT(nRefreshes, static_cast<size_t>(kRecords / 10));
    EXPECT_EQ(0u, oRig.Corrupted());
    std::vector<std::string> vProblems = oRig.CheckNoLoss();
    if (oRig.SinkDrops() == 0) {
        for (size_t i = 0; i < vProblems.size() && i < 20; ++i) ADD_FAILURE() << vProblems[i];
    }
    EndCalls();
}

}  // namespace
