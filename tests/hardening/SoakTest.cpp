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
#include "zulog.h"
#include "zulog_capture.h"

namespace {

const int kChannelCount = 20;
const int kRate = 50;
const int kReloadMs = 200;

int Seconds()
{
    const char* p = std::getenv("TOLVANE_SOAK_SECONDS");
    int n = p != nullptr ? std::atoi(p) : 0;
    return n > 0 ? n : 12;
}

long RssKb()
{
    std::ifstream in("/proc/self/statm");
    long nPages = 0;
    long nResident = 0;
    in >> nPages >> nResident;
    return nResident * (sysconf(_SC_PAGESIZE) / 1024);
}

class SoakTest : public HardeningFixture {
protected:
    // The soak for nSeconds, with the phone reading each call nReadDelayMs after its report.
    void Soak(int nSeconds, int nReadDelayMs);
};

TEST_F(SoakTest, ReloadsCommandsAndSendersComingAndGoing)
{
    Soak(Seconds(), 0);
}

// Regression: the loss check took a gap for a loss whenever no event fell between the sends of
// the two relayed datagrams around it. A new sender on a channel that was talking has its first
// datagram relayed and reported, and the next ones wait for the phone's read: with a phone
// slower than one datagram interval (a loaded machine), that gap came right after the event
// that caused it and was reported as "lost while nothing changed". A phone that reads late
// must not be taken for a receiver that loses datagrams.
TEST_F(SoakTest, PhoneReadingLateIsNoLoss)
{
    Soak(Seconds(), 25);
}

void SoakTest::Soak(int nSeconds, int nReadDelayMs)
{
    LoadRig oRig(kChannelCount, kRate);
    Configure(oRig.Entries());
    m_phone.SetAutoRead(true, nReadDelayMs);
    const int nStartSockets = CountSockets();
    ASSERT_TRUE(oRig.Start());
    ASSERT_EQ(0, StartService());

    std::mt19937 rng(20240611u);
    auto tStart = std::chrono::steady_clock::now();
    auto tEnd = tStart + std::chrono::seconds(nSeconds);
    auto tNextReload = tStart;
    int nReloads = 0;
    int nCommands = 0;
    int nSenderChanges = 0;
    size_t nSendFailures = 0;
    long nRssWarm = -1;
    long nRssMax = 0;
    static const int kCommands[] = {MSG_READ_CALL, MSG_HOLD_CALL, MSG_RESUME_CALL, MSG_HANGUP_CALL};
    while (std::chrono::steady_clock::now() < tEnd) {
        auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tNextReload) {
            int64_t nSince = LoadRig::Now();
            Reload();  // returns once the reload has been handled
            oRig.NoteEventSince(-1, nSince);
            ++nReloads;
            // A reload closes every relay socket and the page in progress is reported again;
            // half the channels also get a new sender after every reload.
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
            // The command takes effect when the service dispatches it, which on a loaded machine
            // can be well after the datagrams sent meanwhile were relayed: its event lasts until
            // a fence shows it dispatched.
            int64_t nSince = LoadRig::Now();
            m_phone.Send(kCommands[rng() % 4], nCallId);
            Fence();
            oRig.NoteEventSince(nChannel, nSince);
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
        nSendFailures +=
            CountLog(ZU_LOG_LEVEL_WARN, "OnListenEventRecvData", "Send transdata failed");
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
    nSendFailures += CountLog(ZU_LOG_LEVEL_WARN, "OnListenEventRecvData", "Send transdata failed");
    const uint64_t nRelayed = oRig.RelayedTotal();
    // Where datagrams can go missing besides the service's decisions: its listen sockets and the
    // rig's sinks overflowing, and the relay send failing.
    const uint64_t nListenDrops = LoadRig::ListenDrops(kChannelCount);
    const uint64_t nSinkDrops = oRig.SinkDrops();

    EXPECT_EQ(0u, oRig.Corrupted());
    std::vector<std::string> vProblems = oRig.CheckNoLoss();
    // What the rig's own sinks dropped is no loss of the service's; anything more is.
    if (!vProblems.empty() && nSinkDrops == 0) {
        for (size_t i = 0; i < vProblems.size() && i < 20; ++i) {
            ADD_FAILURE() << vProblems[i] << " (listen sockets dropped " << nListenDrops
                          << ", relay sends failed " << nSendFailures << ")";
        }
    } else if (!vProblems.empty()) {
        std::printf("soak: %zu gaps not judged: the rig's sinks dropped %llu datagrams\n",
                    vProblems.size(), static_cast<unsigned long long>(nSinkDrops));
    }
    EXPECT_GT(nRelayed, 0u);
    // Only the listen sockets of the 20 channels are left besides the sinks.
    EXPECT_EQ(nStartSockets + 21 + kChannelCount, CountSockets());
    StopService();
    std::printf(
        "soak: phone reads after %d ms, %d s, %d channels at %d/s, %llu datagrams sent, %llu "
        "relayed, %d reloads, "
        "%d phone commands, %d sender changes, %zu losses; socket drops %llu at the "
        "listen sockets, %llu at the sinks; %zu relay sends failed; RSS %ld kB after "
        "warm-up, %ld kB at the end, %ld kB peak\n",
        nReadDelayMs, nSeconds, kChannelCount, kRate, static_cast<unsigned long long>(oRig.Sent()),
        static_cast<unsigned long long>(nRelayed), nReloads, nCommands, nSenderChanges,
        vProblems.size(), static_cast<unsigned long long>(nListenDrops),
        static_cast<unsigned long long>(nSinkDrops), nSendFailures, nRssWarm, nRssEnd, nRssMax);
}

}  // namespace
