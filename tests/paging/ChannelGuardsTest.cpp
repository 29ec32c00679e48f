// The guards an entry may ask for, end to end through the listen loop: one talker per call,
// the source filter (source-specific joins, and a reload that changes only the sources), and
// the entries whose guard cannot be given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PagingFixture.h"
#include "cfg_store.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

const char kSecondSender[] = "Channel 0: datagram from a second sender, dropped";

class ChannelGuardsTest : public PagingFixture {
protected:
    void SetSources(int nIndex, const char* pText)
    {
        cfg_set_string(CFG_SECTION_MULTICAST, 16 * nIndex + 18, pText);
    }
    // Sends n datagrams from oSender to channel 0 and waits long enough for the loop to have
    // taken any it would take: a datagram of the keep-awake channel sent after them is seen.
    void SendUnheard(McastSender& oSender, int nFirstSeq, int n)
    {
        for (int k = 0; k < n; ++k) {
            ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort,
                                     MakeRtp(8, nFirstSeq + k, 172)));
        }
        Checks(1);
    }
};

}  // namespace

TEST_F(ChannelGuardsTest, ASecondSenderIntoAnOpenCallIsNotRelayedAndOpensTheNextCall)
{
    // Regression: a second sender to the group was mixed into a live page, 80 of 80 datagrams.
    ConfigureChannels(3);
    Start();
    StartKeepAwake(2);
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));
    McastSender oTalker("127.0.0.2");
    McastSender oIntruder("127.0.0.3");
    const int nCallId = OpenTalkingCall(0, oTalker);
    ASSERT_GE(nCallId, 0);

    std::vector<Bytes> vSent;
    for (int k = 0; k < 80; ++k) {
        ASSERT_TRUE(
            oIntruder.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(0, 1000 + k, 172)));
        vSent.push_back(MakeRtp(8, 2 + k, 172));
        ASSERT_TRUE(oTalker.Send(kChannels[0].pGroup, kChannels[0].nPort, vSent.back()));
    }
    std::vector<Bytes> vRelayed;
    for (int k = 0; k < 80; ++k) {
        Bytes vGot;
        if (!oSink.Recv(&vGot, 5000)) break;
        vRelayed.push_back(vGot);
    }
    EXPECT_TRUE(oSink.StaysEmpty(200));
    EXPECT_EQ(vSent.size(), vRelayed.size());
    EXPECT_TRUE(vSent == vRelayed) << "relayed datagrams other than the talker's, in its order";
    EXPECT_GE(CountLog(ZU_LOG_LEVEL_WARN, "OnRefusedDatagram", kSecondSender), 1u);
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, nCallId));

    // The intruder's datagrams are no life on the channel: the call ends by the listen checks
    // while it keeps sending, and its next datagram opens a call of its own.
    for (int n = 0; n < 6 && State(0).nTransSocket >= 0; ++n) SendUnheard(oIntruder, 2000, 1);
    ASSERT_LT(State(0).nTransSocket, 0);
    ASSERT_TRUE(SendHandled(oIntruder, 0, MakeRtp(0, 3000, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, 2, 5000));
    EXPECT_TRUE(IsSenderKnown(0, "127.0.0.3"));
}

TEST_F(ChannelGuardsTest, ASourceFilteredChannelHearsOnlyItsListedSenders)
{
    ConfigureChannels(3);
    SetSources(0, "127.0.0.2, 127.0.0.4");
    Start();
    StartKeepAwake(2);
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));
    McastSender oListed("127.0.0.2");
    McastSender oRogue("127.0.0.3");

    SendUnheard(oRogue, 1, 20);
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT, State(0).nCallId));
    EXPECT_EQ(CALL_STATUS_IDLE, State(0).nStatus);

    const int nCallId = OpenTalkingCall(0, oListed);
    ASSERT_GE(nCallId, 0);
    EXPECT_FALSE(IsSenderKnown(0, "127.0.0.3"));
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(oRogue.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(0, 100 + k, 172)));
    }
    const Bytes vListed = MakeRtp(8, 2, 172);
    ASSERT_TRUE(oListed.Send(kChannels[0].pGroup, kChannels[0].nPort, vListed));
    Bytes vGot;
    ASSERT_TRUE(oSink.Recv(&vGot, 5000));
    EXPECT_EQ(vListed, vGot);
    EXPECT_TRUE(oSink.StaysEmpty(200));
    // The kernel dropped the rogue's datagrams: none reached the listen loop to be refused.
    EXPECT_EQ(0u, CountLog(ZU_LOG_LEVEL_WARN, "OnRefusedDatagram", kSecondSender));
}

TEST_F(ChannelGuardsTest, AReloadThatChangesOnlyTheSourcesKeepsTheListenSocket)
{
    ConfigureChannels(3);
    SetSources(0, "127.0.0.2");
    Start();
    StartKeepAwake(2);
    McastSender oFirst("127.0.0.2");
    McastSender oSecond("127.0.0.3");
    const int nSocket = State(0).nSocket;
    ASSERT_GE(nSocket, 0);

    struct Step {
        const char* pSources;
        bool bFirstHeard;
        bool bSecondHeard;
    } aSteps[] = {
        {"127.0.0.3", false, true},
        {"", true, true},
        {"127.0.0.2", true, false},
    };
    int nSeq = 1;
    for (const Step& s : aSteps) {
        SCOPED_TRACE(s.pSources);
        SetSources(0, s.pSources);
        Reload();
        EXPECT_EQ(nSocket, State(0).nSocket);
        for (McastSender* pSender : {&oFirst, &oSecond}) {
            const bool bHeard = pSender == &oFirst ? s.bFirstHeard : s.bSecondHeard;
            SCOPED_TRACE(pSender->Addr());
            const int nCallId = State(0).nCallId;
            const size_t nBefore = m_phone.Count(MSG_REPORT_CONNECT, nCallId);
            SendUnheard(*pSender, nSeq, 1);
            nSeq += 10;
            if (bHeard) {
                EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, nBefore + 1, 5000));
                // Ends the call, so that the next sender may open one.
                Command(MSG_HANGUP_CALL, nCallId);
                Checks(5);
            } else {
                EXPECT_EQ(nBefore, m_phone.Count(MSG_REPORT_CONNECT, nCallId));
            }
        }
    }
}

TEST_F(ChannelGuardsTest, AnEntryWhoseGuardCannotBeGivenIsSkippedAndItsKeyNeverLogged)
{
    const std::string strKeyText = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    struct Case {
        const char* pName;
        int nKey;
        std::string strValue;
        const char* pLine;
    } aCases[] = {
        {"multicast source", 18, "239.1.1.1",
         "Index[0] source list \"239.1.1.1\" is invalid, skipped"},
        {"nine sources", 18,
         "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7,10.0.0.8,10.0.0.9",
         nullptr},
        {"empty item", 18, "10.0.0.1,,10.0.0.2", nullptr},
        {"short key", 19, "inline:" + strKeyText.substr(1), "Index[0] key is invalid, skipped"},
        {"key without prefix", 19, strKeyText, "Index[0] key is invalid, skipped"},
        {"unknown suite", 21, "AES_CM_128_HMAC_SHA1_8", nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        ZuLogCaptureClear();
        Configure({kChannels[0].Entry()});
        cfg_unset(CFG_SECTION_MULTICAST, 18);
        cfg_unset(CFG_SECTION_MULTICAST, 19);
        cfg_unset(CFG_SECTION_MULTICAST, 21);
        if (c.nKey == 21)
            cfg_set_string(CFG_SECTION_MULTICAST, 19, ("inline:" + strKeyText).c_str());
        cfg_set_string(CFG_SECTION_MULTICAST, c.nKey, c.strValue.c_str());
        if (!m_bStarted) {
            Start();
        } else {
            Reload();
        }
        EXPECT_EQ(0, ListLength());
        if (c.pLine != nullptr) {
            EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_WARN, "ReadChannelGuards", c.pLine));
        } else {
            EXPECT_EQ(1u, CountLogStarting("ReadChannelGuards", "Index[0] "));
        }
        for (const ZuLogLine& l : ZuLogCaptureLines()) {
            EXPECT_EQ(std::string::npos, l.strText.find(strKeyText.substr(4, 20)))
                << "a log line carries key material";
        }
    }
}
