// The listen loop's decision for each received datagram, a relay socket that cannot be opened,
// and the relay of two interleaved streams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CLogLimiter.h"
#include "CSocketHandle.h"
#include "PagingFixture.h"
#include "SocketCount.h"
#include "zulog.h"

namespace {

class ListenLoopTest : public PagingFixture {
protected:
    // Puts channel 0 into the state a case starts from: a relay socket open or not, a status,
    // the sender listed or not; the retry count is left to SendHandled.
    void PrepareChannel0(bool bRelayOpen, int nStatus, bool bSenderKnown)
    {
        WithModel([&](CModelCall* pModel) {
            CSocketHandle* pSocket = CSocketHandle::GetInstance();
            int nTrans = pModel->GetTransSocketFd(0);
            if (nTrans >= 0) pSocket->CloseTrans(PROTOCOL_MULTICAST, nTrans);
            pModel->SetTransSocketInvalid(0);
            pModel->ResetSrcAddr(0);
            if (bRelayOpen) {
                pModel->SetTransSocketFd(0, pSocket->StartTrans(PROTOCOL_MULTICAST, "127.0.0.1", 32,
                                                                pModel->GetTransPort(0)));
                // The open call is the test sender's: it is the call's one talker.
                pModel->SetTalkerAddr(0, htonl(0x7F000002));
            }
            pModel->SetCallStatus(pModel->GetCallId(0), nStatus);
            if (bSenderKnown) pModel->SetSrcAddr(0, "127.0.0.2", 32, 0);
        });
    }
};

// Lowers the descriptor limit so that no new descriptor can be made, for as long as it lives.
class DescriptorLimit {
public:
    DescriptorLimit()
    {
        getrlimit(RLIMIT_NOFILE, &m_stSaved);
        int nLowestFree = open("/dev/null", O_RDONLY);
        close(nLowestFree);
        struct rlimit stLow = m_stSaved;
        stLow.rlim_cur = static_cast<rlim_t>(nLowestFree);
        setrlimit(RLIMIT_NOFILE, &stLow);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_stSaved); }

private:
    struct rlimit m_stSaved;
};

TEST_F(ListenLoopTest, EachDatagramIsRelayedReportedOrDroppedByChannelState)
{
    struct DecisionCase {
        const char* pName;
        bool bRelayOpen;
        int nStatus;
        bool bSenderKnown;
        bool bNetworkValid;
        bool bReported;
        bool bRelayed;
    } aCases[] = {
        // An open relay socket: the status alone decides; sender and network are not consulted.
        {"open, talking, network down", true, CALL_STATUS_TALKING, false, false, false, true},
        {"open, incoming", true, CALL_STATUS_INCOMING, false, true, false, false},
        {"open, held", true, CALL_STATUS_HOLD, false, true, false, false},
        // No relay socket, idle: any sender opens a call while the network is up.
        {"none, idle, network down", false, CALL_STATUS_IDLE, true, false, false, false},
        {"none, idle, known sender", false, CALL_STATUS_IDLE, true, true, true, false},
        // No relay socket, not idle: a known sender is dropped, a new one opens a call.
        {"none, incoming, known sender", false, CALL_STATUS_INCOMING, true, true, false, false},
        {"none, finished, known sender", false, CALL_STATUS_FINISHED, true, true, false, false},
        {"none, talking, known sender", false, CALL_STATUS_TALKING, true, true, false, false},
        {"none, incoming, new sender, network down", false, CALL_STATUS_INCOMING, false, false,
         false, false},
        {"none, held, new sender", false, CALL_STATUS_HOLD, false, true, true, false},
        {"none, finished, new sender", false, CALL_STATUS_FINISHED, false, true, true, false},
        {"none, talking, new sender", false, CALL_STATUS_TALKING, false, true, true, true},
    };
    ConfigureChannels(3);
    Start();
    StartKeepAwake(2);
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));
    McastSender oSender("127.0.0.2");
    int nSeq = 1;
    for (const DecisionCase& c : aCases) {
        SCOPED_TRACE(c.pName);
        PrepareChannel0(c.bRelayOpen, c.nStatus, c.bSenderKnown);
        SetNetworkValid(c.bNetworkValid);
        ChannelState sBefore = State(0);
        m_phone.Clear();

        Bytes vData = MakeRtp(8, nSeq++, 172);
        ASSERT_TRUE(SendHandled(oSender, 0, vData));
        SetNetworkValid(true);

        ChannelState s = State(0);
        if (c.bReported) {
            ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, s.nCallId, 1, 5000));
            EXPECT_EQ(CALL_STATUS_INCOMING, s.nStatus);
            EXPECT_GE(s.nTransSocket, 0);
            EXPECT_TRUE(IsSenderKnown(0, "127.0.0.2"));
        } else {
            EXPECT_EQ(sBefore.nStatus, s.nStatus);
            EXPECT_EQ(sBefore.nTransSocket, s.nTransSocket);
            EXPECT_EQ(c.bSenderKnown, IsSenderKnown(0, "127.0.0.2"));
        }
        if (c.bRelayed) {
            Bytes vGot;
            ASSERT_TRUE(oSink.Recv(&vGot, 5000));
            EXPECT_EQ(vData, vGot);
        } else {
            EXPECT_TRUE(oSink.StaysEmpty(150));
        }
        EXPECT_EQ(c.bReported ? 1u : 0u, m_phone.Count(MSG_REPORT_CONNECT, s.nCallId));
    }
}

TEST_F(ListenLoopTest, RelaySocketThatCannotBeOpenedDropsTheDatagramAndTheNextOneRetries)
{
    ConfigureChannels(1);
    Start();
    McastSender oSender("127.0.0.2");
    size_t nFailed = CountLog(ZU_LOG_LEVEL_ERR, "StartTrans", "Create socket failed");
    {
        DescriptorLimit oLimit;
        ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 1, 172)));
    }
    EXPECT_EQ(nFailed + 1, CountLog(ZU_LOG_LEVEL_ERR, "StartTrans", "Create socket failed"));
    ChannelState s = State(0);
    EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
    EXPECT_EQ(-1, s.nTransSocket);
    EXPECT_EQ(0, s.nRetryCnt);
    EXPECT_FALSE(IsSenderKnown(0, "127.0.0.2"));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT));

    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 2, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, kFirstCallId, 1, 5000));
    EXPECT_GE(State(0).nTransSocket, 0);
    EXPECT_TRUE(IsSenderKnown(0, "127.0.0.2"));
}

// Collects datagrams from a sink until it holds nCount of them or nothing arrives for a while.
void CollectUntil(LoopbackSink* pSink, std::vector<Bytes>* pGot, size_t nCount)
{
    Bytes v;
    while (pGot->size() < nCount && pSink->Recv(&v, 3000)) pGot->push_back(v);
}

TEST_F(ListenLoopTest, TwoInterleavedStreamsAreRelayedWholeAndInOrder)
{
    ConfigureChannels(2);
    Start();
    McastSender oSenderA("127.0.0.2");
    McastSender oSenderB("127.0.0.3");
    LoopbackSink oSinkA;
    LoopbackSink oSinkB;
    ASSERT_TRUE(oSinkA.Open(State(0).nTransPort));
    ASSERT_TRUE(oSinkB.Open(State(1).nTransPort));
    ASSERT_NE(-1, OpenTalkingCall(0, oSenderA));
    ASSERT_NE(-1, OpenTalkingCall(1, oSenderB));

    std::vector<Bytes> vSentA, vSentB, vGotA, vGotB;
    const int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        // Lengths vary per datagram and keep clear of the sizes the adapter refuses.
        vSentA.push_back(MakeRtp(8, i, 100 + i % 60));
        vSentB.push_back(MakeRtp(0, 1000 + i, 200 + i % 90));
        ASSERT_TRUE(oSenderA.Send(kChannels[0].pGroup, kChannels[0].nPort, vSentA.back()));
        ASSERT_TRUE(oSenderB.Send(kChannels[1].pGroup, kChannels[1].nPort, vSentB.back()));
        // Paced in bursts so that no socket buffer can overflow: a loss must be the relay's.
        if (i % 10 == 9) {
            CollectUntil(&oSinkA, &vGotA, vSentA.size());
            CollectUntil(&oSinkB, &vGotB, vSentB.size());
            ASSERT_EQ(vSentA.size(), vGotA.size());
            ASSERT_EQ(vSentB.size(), vGotB.size());
        }
    }
    EXPECT_EQ(vSentA, vGotA);
    EXPECT_EQ(vSentB, vGotB);
    EXPECT_TRUE(oSinkA.StaysEmpty(100));
    EXPECT_TRUE(oSinkB.StaysEmpty(0));
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, kFirstCallId));
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, kFirstCallId + 1));
}

}  // namespace

// Regression: with descriptors exhausted, "Create socket failed" was written for every datagram
// (1,800 lines in 2 s).
TEST_F(ListenLoopTest, ExhaustedDescriptorsLogTheRelaySocketOnceASecondAndHealByThemselves)
{
    ConfigureChannels(1);
    Start();
    McastSender oSender("127.0.0.2");
    size_t nBefore = CountLog(ZU_LOG_LEVEL_ERR, "StartTrans", "Create socket failed");
    const int kDatagrams = 40;
    auto tStart = std::chrono::steady_clock::now();
    {
        DescriptorLimit oLimit;
        for (int nSeq = 1; nSeq <= kDatagrams; ++nSeq) {
            ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, nSeq, 172)));
        }
    }
    double fSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    size_t nLines = CountLog(ZU_LOG_LEVEL_ERR, "StartTrans", "Create socket failed") - nBefore;
    EXPECT_GE(nLines, 1u);
    EXPECT_LE(nLines, static_cast<size_t>(fSeconds) + 2) << "over " << fSeconds << " s";
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT));
    EXPECT_FALSE(IsSenderKnown(0, "127.0.0.2"));

    // Descriptors free again: the next datagram of the same stream opens the call.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, kDatagrams + 1, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, kFirstCallId, 1, 5000));
    EXPECT_GE(State(0).nTransSocket, 0);
}

// Regression: a connect report that did not reach the phone left the channel as if it had
// (relay socket open, sender listed, CALL_STATUS_INCOMING), so the rest of the page was dropped
// and the phone never heard of it.
TEST_F(ListenLoopTest, ConnectReportThatFailsLeavesTheChannelAsIfTheDatagramHadNotCome)
{
    struct Case {
        const char* pName;
        int nStatus;
        bool bOtherSenderKnown;  // 127.0.0.2, listed before the case
    } aCases[] = {
        {"idle", CALL_STATUS_IDLE, false},
        {"hung up, its sender listed", CALL_STATUS_FINISHED, true},
        {"talking without a relay socket", CALL_STATUS_TALKING, false},
    };
    ConfigureChannels(1);
    StartWithoutPhone();
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));
    McastSender oSender("127.0.0.3");
    int nSeq = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        PrepareChannel0(false, c.nStatus, c.bOtherSenderKnown);
        int nSockets = CountOpenSockets();
        ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, ++nSeq, 172)));
        ChannelState s = State(0);
        EXPECT_EQ(c.nStatus, s.nStatus);
        EXPECT_EQ(-1, s.nTransSocket);
        EXPECT_EQ(nSockets, CountOpenSockets()) << "the relay socket was left open";
        EXPECT_FALSE(IsSenderKnown(0, "127.0.0.3"));
        EXPECT_EQ(c.bOtherSenderKnown, IsSenderKnown(0, "127.0.0.2"));
        EXPECT_TRUE(oSink.StaysEmpty(100)) << "relayed without a call";
    }
    EXPECT_GE(CountLog(ZU_LOG_LEVEL_ERR, "SendMsgToPhone",
                       "Report 0x240001 not delivered, callid = 170001"),
              1u);
}

namespace {

// Returns once the monotonic clock is in the first 400 ms of a second (at most about 1 s).
void WaitForEarlyInASecond()
{
    for (int i = 0; i < 200; ++i) {
        struct timespec stNow;
        clock_gettime(CLOCK_MONOTONIC, &stNow);
        if (stNow.tv_nsec < 400 * 1000 * 1000) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// Regression: every datagram of a refused size wrote "Recv listendata failed" (and the
// adapter's own line); a sender could fill the phone's flash at will.
TEST_F(ListenLoopTest, AFloodOfRefusedDatagramsLogsAFewLinesASecond)
{
    ConfigureChannels(1);
    Start();
    McastSender oSender("127.0.0.2");
    const int kFlood = 200;
    auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(8, i, 28)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop has taken the flood once a datagram that opens a call behind it is reported.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, kFlood, 172)));
    double fSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    size_t nLines = CountLog(ZU_LOG_LEVEL_WARN, "OnListenEventRecvData", "Recv listendata failed");
    EXPECT_GE(nLines, 1u);
    EXPECT_LE(nLines, CLogLimiter::kDefaultPerSecond * (static_cast<size_t>(fSeconds) + 2))
        << "over " << fSeconds << " s";

    // After a quiet second the next refusal is written, after a note of those left out. That
    // some are left out is made certain first: a burst of more refusals than a second admits,
    // sent early in a second of the monotonic clock that the limiter counts by, is handled
    // within one window (the flood alone may have ended just after a turn of the second, with
    // too few refusals behind the turn to leave any out).
    WaitForEarlyInASecond();
    for (size_t i = 0; i < 2 * CLogLimiter::kDefaultPerSecond + 2; ++i) {
        ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(8, 0, 28)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    nLines = CountLog(ZU_LOG_LEVEL_WARN, "OnListenEventRecvData", "Recv listendata failed");
    size_t nNotes = CountLogStarting("OnListenEventRecvData", "Suppressed ");
    ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(8, 0, 28)));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return CountLog(ZU_LOG_LEVEL_WARN, "OnListenEventRecvData", "Recv listendata failed") ==
                   nLines + 1;
        },
        5000));
    EXPECT_EQ(nNotes + 1, CountLogStarting("OnListenEventRecvData", "Suppressed "));
}

namespace {

// Regression: the listen sockets were bound to any address on their port, so a unicast datagram
// sent by any host to the port opened a call (and was reported to the phone) just like a page
// sent to the group. Only datagrams addressed to the channel's group may reach the channel; a
// refused one is no sign of life either (the retry count stays).
TEST_F(ListenLoopTest, UnicastToTheChannelPortOpensNoCall)
{
    struct UnicastCase {
        const char* pName;
        const char* pTo;
    } aCases[] = {
        {"to 127.0.0.1", "127.0.0.1"},
        {"to another local address", "127.0.0.7"},
    };
    ConfigureChannels(2);
    Start();
    McastSender oIntruder("127.0.0.5");
    McastSender oSender("127.0.0.2");
    int nSeq = 1;
    for (const UnicastCase& c : aCases) {
        SCOPED_TRACE(c.pName);
        WithModel([&](CModelCall* pModel) { pModel->SetRetryCnt(0, 2); });
        ASSERT_TRUE(oIntruder.Send(c.pTo, kChannels[0].nPort, MakeRtp(8, nSeq++, 172)));
        // A page on channel 1 handled after it: the loop has had its chance at channel 0.
        ASSERT_TRUE(SendHandled(oSender, 1, MakeRtp(8, nSeq++, 172)));
        ChannelState s = State(0);
        EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
        EXPECT_EQ(-1, s.nTransSocket);
        EXPECT_EQ(2, s.nRetryCnt);
        EXPECT_FALSE(IsSenderKnown(0, "127.0.0.5"));
        EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT, s.nCallId));
    }
    // The channel itself still hears its group.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, nSeq++, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, State(0).nCallId, 1, 5000));
}

// Regression: with the listen socket bound to any address, unicast datagrams from another host
// were relayed into a live page, so anyone who could reach the phone could speak into it.
TEST_F(ListenLoopTest, UnicastIntoATalkingChannelIsNotRelayed)
{
    ConfigureChannels(1);
    Start();
    McastSender oSender("127.0.0.2");
    McastSender oIntruder("127.0.0.5");
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));
    ASSERT_NE(-1, OpenTalkingCall(0, oSender));

    Bytes vIntruded = MakeRtp(8, 500, 172);
    Bytes vPage = MakeRtp(8, 2, 172);
    for (const char* pTo : {"127.0.0.1", "127.0.0.7"}) {
        ASSERT_TRUE(oIntruder.Send(pTo, kChannels[0].nPort, vIntruded)) << pTo;
    }
    // The group's datagram, sent after them, is the only one to reach the phone.
    ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, vPage));
    Bytes vGot;
    ASSERT_TRUE(oSink.Recv(&vGot, 5000));
    EXPECT_EQ(vPage, vGot);
    EXPECT_TRUE(oSink.StaysEmpty(150));
}

}  // namespace
