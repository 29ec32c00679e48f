// The road of one paging call through the running service, and the record of its report.
#include <gtest/gtest.h>

#include "PagingFixture.h"
#include "zulog.h"

namespace {

class CallRoadTest : public PagingFixture {};

TEST_F(CallRoadTest, OneCallFromFirstDatagramToSilence)
{
    ConfigureChannels(2);
    Start();
    ChannelState s = State(0);
    ASSERT_EQ(kFirstCallId, s.nCallId);
    ASSERT_EQ(200, s.nTransPort);
    ASSERT_GE(s.nSocket, 0);
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(200));
    m_phone.SetAutoRead(true);
    McastSender oSender("127.0.0.2");

    // The first datagram opens the call: the report carries the channel's whole record with
    // the stream's payload type.
    ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(8, 1, 172)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, kFirstCallId, 1, 5000));
    PhoneMsg stConnect = m_phone.Received(MSG_REPORT_CONNECT)[0];
    EXPECT_EQ(0, stConnect.nParam2);
    EXPECT_EQ(ExpectedRecord(kFirstCallId, CALL_STATUS_INCOMING, kChannels[0], "Zone 0", 200, 8, 0),
              stConnect.vData);
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnListenEventRecvData",
                           "Report connect, callid = 170001"));
    EXPECT_TRUE(IsSenderKnown(0, "127.0.0.2"));

    // The phone reads the call (it answers the report itself); relaying starts after that.
    ASSERT_TRUE(WaitUntil([&] { return State(0).nStatus == CALL_STATUS_TALKING; }, 5000));
    EXPECT_GE(State(0).nTransSocket, 0);

    struct RelayCase {
        int nLen;
        size_t nRelayed;  // every datagram is relayed whole, up to the largest UDP payload
    } aCases[] = {{172, 172}, {33, 33}, {1024, 1024}, {1100, 1100}, {65507, 65507}, {1, 1}};
    int nSeq = 2;
    for (const RelayCase& c : aCases) {
        SCOPED_TRACE("length " + std::to_string(c.nLen));
        Bytes vSent = MakeRtp(8, nSeq++, c.nLen);
        ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, vSent));
        Bytes vGot;
        ASSERT_TRUE(oSink.Recv(&vGot, 5000));
        // The first datagram relayed is the second one sent: the opening one was not relayed.
        EXPECT_EQ(Bytes(vSent.begin(), vSent.begin() + c.nRelayed), vGot);
    }

    // Silence on every channel ends the call within the 1.2-second wait.
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, kFirstCallId, 1, 5000));
    PhoneMsg stDisconnect = m_phone.Received(MSG_REPORT_DISCONNECT)[0];
    EXPECT_EQ(0, stDisconnect.nParam2);
    EXPECT_TRUE(stDisconnect.vData.empty());
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_DEBUG, "OnListenEventTimeout",
                           "Report disconnect, callid = 170001"));
    s = State(0);
    EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
    EXPECT_EQ(-1, s.nTransSocket);
    EXPECT_FALSE(IsSenderKnown(0, "127.0.0.2"));
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT));
    EXPECT_TRUE(oSink.StaysEmpty(100));
}

// Regression: a new call whose datagram had no readable RTP header (or was empty) was
// reported with a partial or all-zero record and call id 0, and an empty datagram left the
// channel's status unchanged. The report must carry the channel's complete record, payload
// type 0 and the channel's own call id, and mark the channel CALL_STATUS_INCOMING.
TEST_F(CallRoadTest, CallFromDatagramWithoutRtpHeaderIsReportedWithChannelRecord)
{
    Bytes vNotRtp = MakeRtp(8, 1, 100);
    vNotRtp[0] = 0x00;
    struct FallbackCase {
        const char* pName;
        Bytes vData;
    } aCases[] = {
        {"RTP version 0", vNotRtp},
        {"a single byte", Bytes(1, 0x80)},
        {"empty datagram", Bytes()},
    };
    ConfigureChannels(3);
    Start();
    McastSender oSender("127.0.0.2");
    for (int i = 0; i < 3; ++i) {
        const FallbackCase& c = aCases[i];
        SCOPED_TRACE(c.pName);
        int nCallId = kFirstCallId + i;
        ASSERT_EQ(nCallId, State(i).nCallId);
        ASSERT_TRUE(SendHandled(oSender, i, c.vData));
        ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, 1, 5000));
        PhoneMsg stConnect = m_phone.Received(MSG_REPORT_CONNECT, nCallId)[0];
        std::string strLabel = "Zone " + std::to_string(i);
        EXPECT_EQ(ExpectedRecord(nCallId, CALL_STATUS_INCOMING, kChannels[i], strLabel.c_str(),
                                 200 + i, 0, i),
                  stConnect.vData);
        ChannelState s = State(i);
        EXPECT_EQ(CALL_STATUS_INCOMING, s.nStatus);
        EXPECT_GE(s.nTransSocket, 0);
        EXPECT_TRUE(IsSenderKnown(i, "127.0.0.2"));
    }
}

// Regression: a stream whose RTP header carried a header extension, padding or CSRCs was
// reported with payload type 0 (PCMU) whatever codec it was in. The report of such a stream
// carries the type of its first datagram (A-law, 8; the marker bit set on one of them).
TEST_F(CallRoadTest, CallFromVersion2HeaderWithExtrasReportsItsPayloadType)
{
    struct HeaderCase {
        const char* pName;
        uint8_t nFirst;
        uint8_t nSecond;
    } aCases[] = {
        {"header extension", 0x90, 0x08},
        {"one contributing source, marker set", 0x81, 0x88},
        {"padding", 0xA0, 0x08},
    };
    ConfigureChannels(3);
    Start();
    McastSender oSender("127.0.0.2");
    for (int i = 0; i < 3; ++i) {
        const HeaderCase& c = aCases[i];
        SCOPED_TRACE(c.pName);
        int nCallId = kFirstCallId + i;
        Bytes vData = MakeRtp(0, 1, 172);
        vData[0] = c.nFirst;
        vData[1] = c.nSecond;
        ASSERT_TRUE(SendHandled(oSender, i, vData));
        ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, 1, 5000));
        PhoneMsg stConnect = m_phone.Received(MSG_REPORT_CONNECT, nCallId)[0];
        std::string strLabel = "Zone " + std::to_string(i);
        EXPECT_EQ(ExpectedRecord(nCallId, CALL_STATUS_INCOMING, kChannels[i], strLabel.c_str(),
                                 200 + i, 8, i),
                  stConnect.vData);
    }
}

}  // namespace
