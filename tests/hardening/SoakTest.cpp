// Soak: 20 channels at 50 datagrams/s each while the configuration reloads every 200 ms, the
// phone reads, holds, resumes and hangs up at random, and senders come and go. Nothing may
// crash; every relayed datagram is byte for byte one that was sent; none is lost on a channel
// while nothing touched it; the sockets return to their count at the start. Memory is sampled
// and printed (flatness is judged from the long run's figures, not asserted). The AddressSanitizer
// and ThreadSanitizer builds run the same test. TOLVANE_SOAK_SECONDS sets the length
// (docs/hardening.md has the long command); the default keeps the ctest run short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "HardeningFixture.h"
#include "LoadRig.h"
#include "zulog_capture.h"

namespace {

const int kChannelCount = 20;
const int kRate = 50;
const int kReloadMs = 200;

int Seconds() {
    const char* p = std::getenv("TOLVANE_SOAK_SECONDS");
    int n = p != nullptr ? std::atoi(p) : 0;
    return n > 0 ? n : 12;
}

long RssKb() {
    std::ifstream in("/proc/self/statm");
    long nPages = 0;
    long nResident = 0;
    in >> nPages >> nResident;
    return nResident * (sysconf(_SC_PAGESIZE) / 1024);
}

class SoakTest : public HardeningFixture {};

TEST_F(SoakTest, ReloadsCommandsAndSendersComingAndGoing) {
    LoadRig oRig(kChannelCount, kRate);
    Configure(oRig.Entries());
    m_phone.SetAutoRead(true);
    const int nStartSockets = CountSockets();
    ASSERT_TRUE(oRig.Start());
    ASSERT_EQ(0, StartService());

    std::mt19937 rng(20240611u);
    const int nSeconds = Seconds();
    auto tStart = std::chrono::steady_clock::now();
    auto tEnd = tStart + std::chrono::seconds(nSeconds);
    auto tNextReload = tStart;
    int nReloads = 0;
    int nCommands = 0;
    int nSenderChanges = 0;
    long nRssWarm = -1;
    long nRssMax = 0;
    static const int kCommands[] = {MSG_READ_CALL, MSG_HOLD_CALL, MSG_RESUME_CALL, MSG_HANGUP_CALL};
    while (std::chrono::steady_clock::now() < tEnd) {
        auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tNextReload) {
            oRig.NoteEvent(-1);
            Reload();
            ++nReloads;
            // A reload closes every relay socket and the channels keep their senders known, so a
            // page goes on being relayed only once a new sender takes over: half the channels
            // get one after every reload.
            for (int c = 0; c < kChannelCount; ++c) {
                if (rng() % 2 == 0) {
                    oRig.SwitchSender(c);
                    ++nSenderChanges;
                }
            }
            tNextReload += std::chrono::milliseconds(kReloadMs);
        }
        // About ten phone commands and three more sender changes a second.
        int nChannel = static_cast<int>(rng() % kChannelCount);
        if (rng() % 2 == 0) {
            int nCallId = State(nChannel).nCallId;
            oRig.NoteEvent(nChannel);
            m_phone.Send(kCommands[rng() % 4], nCallId);
            ++nCommands;
        }
        if (rng() % 6 == 0) {
            int nWhat = static_cast<int>(rng() % 3);
            if (nWhat == 0) {
                oRig.SwitchSender(nChannel);
            } else {
                oRig.SetSending(nChannel, nWhat == 1);
            }
            ++nSenderChanges;
        }
        // What the test itself records (log lines, the phone's messages) is let go as it goes,
        // so that the memory figures are the service's.
        ZuLogCaptureClear();
        m_phone.Clear();
        long nRss = RssKb();
        if (nRss > nRssMax) nRssMax = nRss;
        if (nRssWarm < 0 && tNow - tStart > std::chrono::seconds(nSeconds / 4)) nRssWarm = nRss;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (HasFatalFailure()) break;
    }
    long nRssEnd = RssKb();
    oRig.Stop();
    EndCalls();
    const uint64_t nRelayed = oRig.RelayedTotal();

    EXPECT_EQ(0u, oRig.Corrupted());
    std::vector<std::string> vProblems = oRig.CheckNoLoss();
    for (size_t i = 0; i < vProblems.size() && i < 20; ++i) ADD_FAILURE() << vProblems[i];
    EXPECT_GT(nRelayed, 0u);
    // Only the listen sockets of the 20 channels are left besides the sinks.
    EXPECT_EQ(nStartSockets + 21 + kChannelCount, CountSockets());
    StopService();
    std::printf("soak: %d s, %d channels at %d/s, %llu datagrams sent, %llu relayed, %d reloads, "
                "%d phone commands, %d sender changes, %zu losses; RSS %ld kB after warm-up, "
                "%ld kB at the end, %ld kB peak\n",
                nSeconds, kChannelCount, kRate, static_cast<unsigned long long>(oRig.Sent()),
                static_cast<unsigned long long>(nRelayed), nReloads, nCommands, nSenderChanges,
                vProblems.size(), nRssWarm, nRssEnd, nRssMax);
}

}  // namespace
