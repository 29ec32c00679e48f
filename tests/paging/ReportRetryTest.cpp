// A page that starts while the phone cannot take its report: every datagram of the page tries
// the report again, so the phone hears of the page as soon as it is there, and gets the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "PagingFixture.h"
#include "zulog.h"

namespace {

class ReportRetryTest : public PagingFixture {};

// The RTP sequence number of a datagram made by MakeRtp.
int SeqOf(const Bytes& v)
{
    return v.size() >= 4 ? (v[2] << 8) | v[3] : -1;
}

// Regression: a page that began while no phone was registered was never reported, for its
// whole length.
TEST_F(ReportRetryTest, PageBeforeThePhoneRegistersIsReportedByTheFirstDatagramAfter)
{
    ConfigureChannels(1);
    StartWithoutPhone();
    ChannelState sBefore = State(0);
    McastSender oSender("127.0.0.2");
    auto tStart = std::chrono::steady_clock::now();
    const int kBeforePhone = 10;
    for (int nSeq = 1; nSeq <= kBeforePhone; ++nSeq) {
        SCOPED_TRACE(nSeq);
        ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, nSeq, 172)));
        ChannelState s = State(0);
        EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
        EXPECT_EQ(-1, s.nTransSocket);
        EXPECT_FALSE(IsSenderKnown(0, "127.0.0.2"));
    }
    double fSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    // Every datagram tried; the failure is written at most once a second.
    size_t nLines = CountLog(ZU_LOG_LEVEL_ERR, "SendMsgToPhone",
                             "Report 0x240001 not delivered, callid = 170001");
    EXPECT_GE(nLines, 1u);
    EXPECT_LE(nLines, static_cast<size_t>(fSeconds) + 2) << "over " << fSeconds << " s";

    m_phone.SetAutoRead(true);
    ASSERT_EQ(0, m_phone.Register());
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(sBefore.nTransPort));
    // One datagram, and no other, after the phone is there: it reports the page.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, kBeforePhone + 1, 172)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, kFirstCallId, 1, 5000));
    std::vector<PhoneMsg> vConnects = m_phone.Received(MSG_REPORT_CONNECT);
    ASSERT_EQ(1u, vConnects.size());
    EXPECT_EQ(ExpectedRecord(kFirstCallId, CALL_STATUS_INCOMING, kChannels[0], "Zone 0",
                             sBefore.nTransPort, 8, 0),
              vConnects[0].vData);
    ASSERT_TRUE(WaitUntil([&] { return State(0).nStatus == CALL_STATUS_TALKING; }, 5000));

    const Bytes vNext = MakeRtp(8, kBeforePhone + 2, 172);
    ASSERT_TRUE(SendHandled(oSender, 0, vNext));
    Bytes vGot;
    ASSERT_TRUE(oSink.Recv(&vGot, 5000));
    EXPECT_EQ(vNext, vGot);
}

// Regression: a phone that registered in the middle of a page never got it.
TEST_F(ReportRetryTest, PhoneThatRegistersInTheMiddleOfAPageGetsItsConnectAndTheRestOfIt)
{
    const int kIntervalMs = 20;
    const int kDatagrams = 500;  // a 10-s page
    ConfigureChannels(1);
    StartWithoutPhone();
    m_phone.SetAutoRead(true);
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));

    std::mutex mtx;
    std::vector<int> vRelayed;  // sequence numbers as they arrive; guarded by mtx
    std::atomic<bool> bReading(true);
    std::thread tReader([&] {
        Bytes v;
        while (bReading) {
            if (!oSink.Recv(&v, 100)) continue;
            std::lock_guard<std::mutex> lock(mtx);
            vRelayed.push_back(SeqOf(v));
        }
    });
    std::atomic<int> nSent(0);
    std::thread tPage([&] {
        McastSender oSender("127.0.0.2");
        auto tNext = std::chrono::steady_clock::now();
        for (int nSeq = 0; nSeq < kDatagrams; ++nSeq) {
            oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(8, nSeq, 172));
            nSent = nSeq + 1;
            tNext += std::chrono::milliseconds(kIntervalMs);
            std::this_thread::sleep_until(tNext);
        }
    });
    // The middle of the page.
    WaitUntil([&] { return nSent.load() >= kDatagrams / 2; }, 30000);
    int nSentBefore = nSent.load();
    bool bRegistered = m_phone.Register() == 0;
    tPage.join();
    // The last datagrams are relayed within moments; nothing is to come after them.
    WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mtx);
            return !vRelayed.empty() && vRelayed.back() == kDatagrams - 1;
        },
        5000);
    bReading = false;
    tReader.join();
    ASSERT_TRUE(bRegistered);

    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, kFirstCallId));
    EXPECT_EQ(1u, m_phone.Received(MSG_REPORT_CONNECT).size());
    ASSERT_FALSE(vRelayed.empty()) << "nothing of the page was relayed";
    // Relaying starts once the phone has read the call, after it registered, and then goes
    // on without a gap to the page's last datagram.
    EXPECT_GE(vRelayed.front(), nSentBefore);
    EXPECT_LT(vRelayed.front(), kDatagrams - 100) << "most of the rest of the page was lost";
    for (size_t i = 1; i < vRelayed.size(); ++i) {
        ASSERT_EQ(vRelayed[i - 1] + 1, vRelayed[i]) << "gap after " << vRelayed[i - 1];
    }
    EXPECT_EQ(kDatagrams - 1, vRelayed.back());
}

}  // namespace
