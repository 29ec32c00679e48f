// A keyed channel end to end: only datagrams that authenticate with one of its keys are heard,
// what is relayed is the sender's plain RTP, and the SRTP state goes with the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PagingFixture.h"
#include "SrtpTestSender.h"
#include "cfg_store.h"
#include "zulog.h"

namespace {

const char kNotAuthentic[] = "Channel 0: datagram not authenticated, dropped";
const uint32_t kSsrc = 0x51c0ffee;

class KeyedChannelTest : public PagingFixture {
protected:
    void SetUpKeyed(const std::string& strKeys)
    {
        ConfigureChannels(3);
        cfg_set_string(CFG_SECTION_MULTICAST, 19, strKeys.c_str());
        Start();
        StartKeepAwake(2);
        ASSERT_EQ(3, ListLength());
    }
    bool Send(McastSender& oFrom, const Bytes& vData)
    {
        return oFrom.Send(kChannels[0].pGroup, kChannels[0].nPort, vData);
    }
    // Opens a talking call on channel 0 with oSrtp's datagram of nSeq. Its call id or -1.
    int OpenKeyedCall(McastSender& oFrom, SrtpTestSender& oSrtp, uint16_t nSeq)
    {
        const int nCallId = State(0).nCallId;
        const size_t nBefore = m_phone.Count(MSG_REPORT_CONNECT, nCallId);
        if (!SendHandled(oFrom, 0, oSrtp.Protect(PlainRtp(nSeq, kSsrc)))) return -1;
        if (!m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, nBefore + 1, 5000)) return -1;
        Command(MSG_READ_CALL, nCallId);
        return State(0).nStatus == CALL_STATUS_TALKING ? nCallId : -1;
    }
};

}  // namespace

TEST_F(KeyedChannelTest, OnlyAuthenticDatagramsAreHeardAndTheyAreRelayedAsPlainRtp)
{
    SetUpKeyed(InlineKey(TestKey(1)));
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));
    McastSender oFrom("127.0.0.2");
    SrtpTestSender oSrtp(TestKey(1), kSsrc);
    SrtpTestSender oWrongKey(TestKey(2), kSsrc);
    // The right key, its own sequence: the datagrams it sends are bit-flipped on the way.
    SrtpTestSender oFlipped(TestKey(1), kSsrc);

    // A plain sender opens no call, and its datagrams are no life on the channel.
    WithModel([](CModelCall* pModel) { pModel->SetRetryCnt(0, 2); });
    for (uint16_t nSeq = 1; nSeq <= 5; ++nSeq) ASSERT_TRUE(Send(oFrom, PlainRtp(nSeq, kSsrc)));
    ASSERT_TRUE(WaitUntil(
        [&] { return CountLog(ZU_LOG_LEVEL_WARN, "OnRefusedDatagram", kNotAuthentic) >= 1; },
        5000));
    Checks(1);
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT, State(0).nCallId));
    EXPECT_NE(0, State(0).nRetryCnt);

    const int nCallId = OpenKeyedCall(oFrom, oSrtp, 10);
    ASSERT_GE(nCallId, 0);
    std::vector<Bytes> vPlain;
    Bytes vCaptured;
    for (uint16_t nSeq = 11; nSeq <= 30; ++nSeq) {
        const Bytes vWire = oSrtp.Protect(PlainRtp(nSeq, kSsrc));
        if (nSeq == 15) vCaptured = vWire;
        vPlain.push_back(PlainRtp(nSeq, kSsrc));
        ASSERT_TRUE(Send(oFrom, vWire));
        // Refused in between: another key, a flipped bit, a replay of a captured datagram.
        ASSERT_TRUE(Send(oFrom, oWrongKey.Protect(PlainRtp(nSeq, kSsrc))));
        Bytes vFlipped = oFlipped.Protect(PlainRtp(static_cast<uint16_t>(nSeq + 1000), kSsrc));
        vFlipped[20] ^= 0x10;
        ASSERT_TRUE(Send(oFrom, vFlipped));
        if (!vCaptured.empty()) {
            ASSERT_TRUE(Send(oFrom, vCaptured));
        }
    }
    std::vector<Bytes> vRelayed;
    for (size_t k = 0; k < vPlain.size(); ++k) {
        Bytes vGot;
        if (!oSink.Recv(&vGot, 5000)) break;
        vRelayed.push_back(vGot);
    }
    EXPECT_TRUE(oSink.StaysEmpty(200));
    EXPECT_EQ(vPlain.size(), vRelayed.size());
    EXPECT_TRUE(vPlain == vRelayed) << "the relayed datagrams are not the sender's plain RTP";
}

TEST_F(KeyedChannelTest, EitherKeyOpensACallAndTheStateGoesWithTheCall)
{
    // Regression: a sender that restarted with the same SSRC failed every datagram (0 of 500)
    // while the ended call's SRTP state was kept.
    SetUpKeyed(InlineKey(TestKey(1)) + " " + InlineKey(TestKey(2)));
    McastSender oFrom("127.0.0.2");
    for (int nKey : {2, 2, 1}) {
        SCOPED_TRACE(nKey);
        SrtpTestSender oSrtp(TestKey(nKey), kSsrc);
        const int nCallId = OpenKeyedCall(oFrom, oSrtp, 100);
        ASSERT_GE(nCallId, 0);
        for (uint16_t nSeq = 101; nSeq < 110; ++nSeq) {
            ASSERT_TRUE(SendHandled(oFrom, 0, oSrtp.Protect(PlainRtp(nSeq, kSsrc))));
        }
        Checks(5);
        ASSERT_LT(State(0).nTransSocket, 0);
        ASSERT_EQ(CALL_STATUS_IDLE, State(0).nStatus);
    }
}

TEST_F(KeyedChannelTest, ALateJoinerHearsAStreamWhoseSequenceHasWrapped)
{
    // Regression: joined after the sender's sequence number wrapped, every datagram failed (0 of
    // 1000): the stream was learnt at rollover counter 0.
    SetUpKeyed(InlineKey(TestKey(1)));
    McastSender oFrom("127.0.0.2");
    SrtpTestSender oSrtp(TestKey(1), kSsrc, false, 3);
    EXPECT_GE(OpenKeyedCall(oFrom, oSrtp, 500), 0);
}
