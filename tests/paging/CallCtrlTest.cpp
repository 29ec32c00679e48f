// The phone's commands on a call: read, hold, resume and hang-up.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "PagingFixture.h"
#include "zulog.h"

namespace {

bool IsFdOpen(int nFd)
{
    return nFd >= 0 && fcntl(nFd, F_GETFD) != -1;
}

// Channels 0 and 1 carry the calls under test; channel 2 receives a keep-awake stream so that
// the wait never times out and only the listen checks end a call.
class CallCtrlTest : public PagingFixture {
protected:
    void SetUp() override
    {
        PagingFixture::SetUp();
        ConfigureChannels(3);
        Start();
        StartKeepAwake(2);
        ASSERT_TRUE(m_oSink.Open(State(0).nTransPort));
    }

    // Sends one datagram to channel 0 and tells whether it came out of the relay.
    bool IsRelayed(int nSeq)
    {
        Bytes vData = MakeRtp(8, nSeq, 172);
        EXPECT_TRUE(SendHandled(m_oSender, 0, vData));
        Bytes vGot;
        if (!m_oSink.Recv(&vGot, 300)) return false;
        EXPECT_EQ(vData, vGot);
        return true;
    }

    McastSender m_oSender{"127.0.0.2"};
    LoopbackSink m_oSink;
};

TEST_F(CallCtrlTest, HoldStopsTheRelayAndResumeRestartsIt)
{
    int nCallId = OpenTalkingCall(0, m_oSender);
    ASSERT_EQ(kFirstCallId, nCallId);
    int nTrans = State(0).nTransSocket;
    EXPECT_TRUE(IsRelayed(2));

    Command(MSG_HOLD_CALL, nCallId);
    EXPECT_EQ(CALL_STATUS_HOLD, State(0).nStatus);
    EXPECT_FALSE(IsRelayed(3));
    EXPECT_EQ(nTrans, State(0).nTransSocket);

    Command(MSG_RESUME_CALL, nCallId);
    EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
    EXPECT_TRUE(IsRelayed(4));
    EXPECT_EQ(nTrans, State(0).nTransSocket);
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, nCallId));
}

TEST_F(CallCtrlTest, CommandsForACallIdNoChannelCarriesChangeNothing)
{
    int nCallId = OpenTalkingCall(0, m_oSender);
    ASSERT_EQ(kFirstCallId, nCallId);
    int nTrans = State(0).nTransSocket;
    struct CommandCase {
        const char* pName;
        int nMsgId;
        int nResult;  // of the handler called directly
    } aCases[] = {{"read", MSG_READ_CALL, -1},
                  {"hold", MSG_HOLD_CALL, -1},
                  {"resume", MSG_RESUME_CALL, -1},
                  {"hang-up", MSG_HANGUP_CALL, 0}};
    for (const CommandCase& c : aCases) {
        SCOPED_TRACE(c.pName);
        Command(c.nMsgId, 170099);
        int nResult = 99;
        WithModel([&](CModelCall*) {
            CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
            switch (c.nMsgId) {
                case MSG_READ_CALL: nResult = pHandle->OnReadCall(170099); break;
                case MSG_HOLD_CALL: nResult = pHandle->OnHoldCall(170099); break;
                case MSG_RESUME_CALL: nResult = pHandle->OnResumeCall(170099); break;
                default: nResult = pHandle->OnHangupCall(170099); break;
            }
        });
        EXPECT_EQ(c.nResult, nResult);
        EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
        EXPECT_EQ(nTrans, State(0).nTransSocket);
    }
    EXPECT_EQ(0u, CountLogStarting("OnHangupCall", ""));
    EXPECT_TRUE(IsRelayed(2));
}

TEST_F(CallCtrlTest, HangupOfRelayedCallClosesRelayWithoutReportAndDropsItsSender)
{
    int nCallId = OpenTalkingCall(0, m_oSender);
    ASSERT_EQ(kFirstCallId, nCallId);
    int nTrans = State(0).nTransSocket;

    Command(MSG_HANGUP_CALL, nCallId);
    ChannelState s = State(0);
    EXPECT_EQ(CALL_STATUS_FINISHED, s.nStatus);
    EXPECT_EQ(-1, s.nTransSocket);
    EXPECT_FALSE(IsFdOpen(nTrans));
    EXPECT_TRUE(IsSenderKnown(0, "127.0.0.2"));
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "170001 nCurCallStatus = 4"));
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "170001 SetCallStatus Finished"));

    // The hung-up sender's stream goes on: dropped, neither relayed nor reported again.
    EXPECT_FALSE(IsRelayed(2));
    // A read after the hang-up makes the call talking, but there is no relay socket to use.
    Command(MSG_READ_CALL, nCallId);
    EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
    EXPECT_FALSE(IsRelayed(3));
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, nCallId));

    // Once the sender has fallen silent the channel is idle again, without a report.
    Checks(4);
    s = State(0);
    EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
    EXPECT_FALSE(IsSenderKnown(0, "127.0.0.2"));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
}

// A hang-up drops only the hung-up sender's stream: another sender paging the same channel
// opens a new call at once, with the channel's call id, and is relayed once read.
TEST_F(CallCtrlTest, HangupLetsAnotherSenderOpenANewCallAtOnce)
{
    int nCallId = OpenTalkingCall(0, m_oSender);
    Command(MSG_HANGUP_CALL, nCallId);
    ASSERT_EQ(CALL_STATUS_FINISHED, State(0).nStatus);
    EXPECT_FALSE(IsRelayed(2));
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, nCallId));

    McastSender oOther("127.0.0.3");
    ASSERT_TRUE(SendHandled(oOther, 0, MakeRtp(0, 100, 172)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, 2, 5000));
    EXPECT_EQ(CALL_STATUS_INCOMING, State(0).nStatus);
    EXPECT_GE(State(0).nTransSocket, 0);
    EXPECT_TRUE(IsSenderKnown(0, "127.0.0.3"));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
}

TEST_F(CallCtrlTest, HangupOfCallNotYetReadLeavesItToEndBySilence)
{
    ASSERT_TRUE(SendHandled(m_oSender, 0, MakeRtp(8, 1, 172)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, kFirstCallId, 1, 5000));
    int nTrans = State(0).nTransSocket;
    ASSERT_GE(nTrans, 0);

    Command(MSG_HANGUP_CALL, kFirstCallId);
    ChannelState s = State(0);
    EXPECT_EQ(CALL_STATUS_INCOMING, s.nStatus);
    EXPECT_EQ(nTrans, s.nTransSocket);
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "170001 nCurCallStatus = 1"));
    EXPECT_EQ(0u, CountLogStarting("OnHangupCall", "170001 SetCallStatus"));

    Checks(4);
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, kFirstCallId, 1, 5000));
    EXPECT_EQ(CALL_STATUS_IDLE, State(0).nStatus);
    EXPECT_EQ(-1, State(0).nTransSocket);
}

TEST_F(CallCtrlTest, HangupWithMinusOneEndsEveryCallPastIncoming)
{
    McastSender oSenderB("127.0.0.3");
    ASSERT_EQ(kFirstCallId, OpenTalkingCall(0, m_oSender));
    ASSERT_EQ(kFirstCallId + 1, OpenTalkingCall(1, oSenderB));
    ASSERT_TRUE(WaitUntil([&] { return State(2).nStatus == CALL_STATUS_INCOMING; }, 5000));
    int aTrans[3] = {State(0).nTransSocket, State(1).nTransSocket, State(2).nTransSocket};

    Command(MSG_HANGUP_CALL, -1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i));
        EXPECT_EQ(CALL_STATUS_FINISHED, State(i).nStatus);
        EXPECT_EQ(-1, State(i).nTransSocket);
        EXPECT_FALSE(IsFdOpen(aTrans[i]));
    }
    // The keep-awake call was never read: it is left alone.
    EXPECT_EQ(CALL_STATUS_INCOMING, State(2).nStatus);
    EXPECT_EQ(aTrans[2], State(2).nTransSocket);
    EXPECT_EQ(2u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "-1 nCurCallStatus = 4"));
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "-1 nCurCallStatus = 1"));
    EXPECT_EQ(2u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", "-1 SetCallStatus Finished"));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT));
}

}  // namespace
