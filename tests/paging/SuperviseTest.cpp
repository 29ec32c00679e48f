// Streams ended by silence: one channel by the listen checks, every channel by the wait's
// time-out, and a channel that receives only datagrams the adapter refuses.
#include <gtest/gtest.h>

#include "PagingFixture.h"
#include "zulog.h"

namespace {

class SuperviseTest : public PagingFixture {};

TEST_F(SuperviseTest, SilentChannelEndsAtFourthCheckWhileAnotherKeepsReceiving)
{
    ConfigureChannels(3);
    Start();
    StartKeepAwake(1);
    McastSender oSender("127.0.0.2");
    int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_EQ(kFirstCallId, nCallId);
    ASSERT_TRUE(WaitUntil([&] { return State(1).nTransSocket >= 0; }, 5000));
    int nAwakeCallId = State(1).nCallId;

    // Channel 0 has its last datagram behind it; channel 2 never receives anything.
    for (int nCheck = 1; nCheck <= 3; ++nCheck) {
        SCOPED_TRACE("check " + std::to_string(nCheck));
        Checks(1);
        EXPECT_EQ(nCheck, State(0).nRetryCnt);
        EXPECT_EQ(nCheck, State(2).nRetryCnt);
        EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
        EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT));
    }
    Checks(1);
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallId, 1, 5000));
    PhoneMsg stDisconnect = m_phone.Received(MSG_REPORT_DISCONNECT, nCallId)[0];
    EXPECT_EQ(0, stDisconnect.nParam2);
    EXPECT_TRUE(stDisconnect.vData.empty());
    ChannelState s = State(0);
    EXPECT_EQ(0, s.nRetryCnt);
    EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
    EXPECT_EQ(-1, s.nTransSocket);
    EXPECT_FALSE(IsSenderKnown(0, "127.0.0.2"));
    EXPECT_EQ(0, State(2).nRetryCnt);
    // Ended by the check, not by the wait's time-out, whose debug line it does not write.
    EXPECT_EQ(0u, CountLogStarting("OnListenEventTimeout", "Report disconnect"));
    // The channel that kept receiving keeps its call.
    EXPECT_GE(State(1).nTransSocket, 0);
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT, nAwakeCallId));
}

TEST_F(SuperviseTest, EveryChannelSilentForTheWaitEndsEveryCall)
{
    ConfigureChannels(2);
    Start();
    McastSender oSenderA("127.0.0.2");
    McastSender oSenderB("127.0.0.3");
    ASSERT_EQ(kFirstCallId, OpenTalkingCall(0, oSenderA));
    ASSERT_EQ(kFirstCallId + 1, OpenTalkingCall(1, oSenderB));

    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, kFirstCallId, 1, 5000));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, kFirstCallId + 1, 1, 5000));
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnListenEventTimeout",
                           "Report disconnect, callid = 170001"));
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnListenEventTimeout",
                           "Report disconnect, callid = 170002"));
    const char* aSenders[] = {"127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        ChannelState s = State(i);
        EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
        EXPECT_EQ(-1, s.nTransSocket);
        EXPECT_FALSE(IsSenderKnown(i, aSenders[i]));
    }
    // Further time-outs find no relay socket open and report nothing more.
    Fence();
    EXPECT_EQ(2u, m_phone.Count(MSG_REPORT_DISCONNECT));
}

TEST_F(SuperviseTest, ChannelReceivingOnlyRefusedSizesIsEndedByTheChecks)
{
    ConfigureChannels(1);
    Start();
    McastSender oSender("127.0.0.2");
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 1, 172)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, kFirstCallId, 1, 5000));

    // Datagrams of the refused sizes keep waking the wait, so its time-out never fires, but
    // they do not count as life on the channel.
    struct RefusedStream {
        std::atomic<bool> bSending{true};
        std::thread oThread;
        ~RefusedStream()
        {
            bSending = false;
            if (oThread.joinable()) oThread.join();
        }
    } stStream;
    stStream.oThread = std::thread([&] {
        const int aSizes[] = {28, 44, 48, 52, 68, 72};
        for (int i = 0; stStream.bSending && i < 1200; ++i) {
            oSender.Send(kChannels[0].pGroup, kChannels[0].nPort,
                         MakeRtp(8, 100 + i, aSizes[i % 6]));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto fnRefused = [&] {
        return CountLog(ZU_LOG_LEVEL_WARN, "OnListenEventRecvData", "Recv listendata failed");
    };
    for (int nCheck = 1; nCheck <= 4; ++nCheck) {
        // Several refused datagrams between checks: the four checks span well over 1.2 s.
        size_t nSeen = fnRefused();
        EXPECT_TRUE(WaitUntil([&] { return fnRefused() >= nSeen + 8; }, 5000));
        EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT));
        Checks(1);
    }
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, kFirstCallId, 1, 5000));
    EXPECT_EQ(CALL_STATUS_IDLE, State(0).nStatus);
    EXPECT_EQ(-1, State(0).nTransSocket);
    EXPECT_EQ(0u, CountLogStarting("OnListenEventTimeout", "Report disconnect"));
}

}  // namespace
