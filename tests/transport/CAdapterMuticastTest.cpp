// The multicast adapter against real sockets, inside the private namespace of netns-run.sh.
#include "CAdapterMuticast.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CLogLimiter.h"
#include "LogLines.h"
#include "LoopbackSink.h"
#include "McastSender.h"
#include "SocketProbe.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

// Two groups, so that tests can tell apart sockets that share one port.
const char kGroupA[] = "239.10.0.1";
const char kGroupB[] = "239.10.0.2";
const int32_t kAddrSize = 32;  // the size every caller passes
const int32_t kBufSize = 1024;

// Gives each test the shared adapter and a log capture. The adapter is a singleton, so whatever a
// test opens on it has to be closed by the test or by TearDown.
class CAdapterMuticastTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZuLogCaptureBegin();
        m_pAdapter = CAdapterMuticast::GetInstance();
        ASSERT_NE(nullptr, m_pAdapter);
    }
    void TearDown() override
    {
        // Closed directly and not through CloseListen; the kernel drops a socket's group
        // membership when the socket is closed.
        for (int nFd : m_vOpen) close(nFd);
        ZuLogCaptureEnd();
    }
    // A listen socket on pGroup:nPort that the test closes at the end.
    int32_t Listen(const char* pGroup, int32_t nPort)
    {
        int32_t nFd = m_pAdapter->StartListen(pGroup, kAddrSize, nPort);
        // A failed listen returns -1 and is not remembered, so TearDown closes real descriptors
        // only.
        if (nFd >= 0) m_vOpen.push_back(nFd);
        return nFd;
    }
    // Receives one datagram the way the listen loop does.
    int32_t Recv(int32_t nFd, const char* pGroup, int32_t nPort, char* pBuf, int32_t nBufSize,
                 char* pSrc)
    {
        return m_pAdapter->RecvListenData(nFd, pGroup, kAddrSize, nPort, pBuf, nBufSize, pSrc,
                                          kAddrSize);
    }

    CAdapterMuticast* m_pAdapter = nullptr;
    // Descriptors to close in TearDown. A test that closes its socket itself must not enter it
    // here, or the number would be closed twice.
    std::vector<int> m_vOpen;
};

// Two senders with different loopback addresses write to one socket, and each receive must report
// the address of the datagram it returned.
TEST_F(CAdapterMuticastTest, ReceivesFromTheGroupWithEachSendersAddress)
{
    const int32_t nPort = 41000;
    int32_t nFd = Listen(kGroupA, nPort);
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(nPort, LocalPort(nFd));
    EXPECT_EQ(1, m_pAdapter->GetLoop(nFd));

    const char* apSources[] = {"127.0.0.2", "127.0.0.3"};
    for (const char* pSource : apSources) {
        SCOPED_TRACE(pSource);
        McastSender sender(pSource);
        ASSERT_TRUE(sender.IsOpen());
        // sizeof counts the closing zero too: 2 + 12 + 1 = 15 bytes, which is none of the sizes
        // that the adapter refuses.
        const char szPayload[] = "\x80\x08paging-audio";
        ASSERT_TRUE(sender.Send(kGroupA, nPort, szPayload, sizeof(szPayload)));
        ASSERT_TRUE(WaitReadable(nFd, 2000));
        char aBuf[kBufSize];
        char szSrc[kAddrSize];
        // With no zero byte in the array beforehand, the string comparison below holds only if the
        // receive terminates the address itself.
        std::memset(szSrc, 'x', sizeof(szSrc));
        ASSERT_EQ(static_cast<int32_t>(sizeof(szPayload)),
                  Recv(nFd, kGroupA, nPort, aBuf, kBufSize, szSrc));
        EXPECT_EQ(0, std::memcmp(szPayload, aBuf, sizeof(szPayload)));
        EXPECT_STREQ(pSource, szSrc);
    }
}

TEST_F(CAdapterMuticastTest, RefusesTheSixNonRtpSizesAndAcceptsAllOthers)
{
    const int32_t nPort = 41001;
    int32_t nFd = Listen(kGroupA, nPort);
    ASSERT_GE(nFd, 0);
    McastSender sender("127.0.0.2");
    ASSERT_TRUE(sender.IsOpen());
    struct SizeCase {
        int nSize;
        bool bAccepted;
    };
    // The accepted sizes include the neighbours 27, 29, 53 and 73 of refused ones, which shows
    // that single sizes are refused and not ranges. Size 0 must return 0, distinct from the -1 of
    // a refusal.
    const SizeCase aCases[] = {{28, false}, {44, false}, {48, false}, {52, false},
                               {68, false}, {72, false}, {0, true},   {27, true},
                               {29, true},  {53, true},  {73, true},  {1024, true}};
    std::vector<char> vData(1024, 0x55);
    // The refusal line has a budget per second (a sender sets its rate): a refusal beyond the
    // budget waits for the next second, so that every refused size is still logged.
    uint32_t nRefused = 0;
    for (const SizeCase& c : aCases) {
        SCOPED_TRACE("size " + std::to_string(c.nSize));
        // nRefused is raised before the remainder is taken, so the pause comes before the first
        // refusal past each full budget. With a budget of 5, for example, the sixth refusal sees 6
        // % 5 == 1 and waits. Accepted sizes leave the counter alone because the first condition
        // already fails.
        if (!c.bAccepted && nRefused++ > 0 && nRefused % CLogLimiter::kDefaultPerSecond == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        // The log is emptied for each size, so the counts below concern this datagram only.
        ZuLogCaptureClear();
        ASSERT_TRUE(sender.Send(kGroupA, nPort, vData.data(), c.nSize));
        ASSERT_TRUE(WaitReadable(nFd, 2000));
        char aBuf[kBufSize];
        char szSrc[kAddrSize] = "";
        int32_t nGot = Recv(nFd, kGroupA, nPort, aBuf, kBufSize, szSrc);
        const std::string strRefused =
            "recv size " + std::to_string(c.nSize) + " is invalid, maybe not a rtp package?";
        if (c.bAccepted) {
            EXPECT_EQ(c.nSize, nGot);
            EXPECT_STREQ("127.0.0.2", szSrc);
            EXPECT_EQ(0, CountLogLines(ZU_LOG_LEVEL_INFO, "RecvListenData", strRefused));
        } else {
            EXPECT_EQ(-1, nGot);
            EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_INFO, "RecvListenData", strRefused));
        }
        // Either way the datagram is consumed.
        EXPECT_FALSE(WaitReadable(nFd, 0));
    }
}

// Regression: every refused datagram wrote its line; 100,000 datagrams of 28 bytes in 0.7 s
// wrote 61,312 lines (11.3 MB). Now a few a second, and the first after a pause says how many
// were left out.
TEST_F(CAdapterMuticastTest, AFloodOfRefusedSizesLogsAFewLinesASecondAndCountsTheRest)
{
    const int32_t nPort = 41005;
    int32_t nFd = Listen(kGroupA, nPort);
    ASSERT_GE(nFd, 0);
    McastSender sender("127.0.0.2");
    ASSERT_TRUE(sender.IsOpen());
    const std::string strRefused = "recv size 28 is invalid, maybe not a rtp package?";
    std::vector<char> vData(28, 0x11);
    // Enough to overrun the budget of a second many times if the loop runs quickly.
    const int kFlood = 400;
    auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(sender.Send(kGroupA, nPort, vData.data(), 28));
        // Sending and receiving alternate, so no datagram is lost to a full receive queue and the
        // number of refusals is exactly kFlood.
        ASSERT_TRUE(WaitReadable(nFd, 2000));
        char aBuf[kBufSize];
        char szSrc[kAddrSize];
        ASSERT_EQ(-1, Recv(nFd, kGroupA, nPort, aBuf, kBufSize, szSrc));
    }
    // The time is cut to whole seconds and two windows are added, because a flood can begin and
    // end in the middle of one: 0.3 seconds allow 2 windows, 1.2 seconds allow 3.
    double fSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    int nLogged = CountLogLines(ZU_LOG_LEVEL_INFO, "RecvListenData", strRefused);
    EXPECT_GE(nLogged, 1);
    // Each second window that the flood touched writes at most the budget.
    EXPECT_LE(nLogged,
              static_cast<int>(CLogLimiter::kDefaultPerSecond) * (static_cast<int>(fSeconds) + 2));
    // At least one line must have been left out, or the note checked below would have nothing to
    // report.
    EXPECT_LT(nLogged, kFlood);

    // After a quiet second, the next refusal is written, after a note with the exact count of
    // those left out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Only the lines of the one datagram that follows are to be counted.
    ZuLogCaptureClear();
    ASSERT_TRUE(sender.Send(kGroupA, nPort, vData.data(), 28));
    ASSERT_TRUE(WaitReadable(nFd, 2000));
    char aBuf[kBufSize];
    char szSrc[kAddrSize];
    ASSERT_EQ(-1, Recv(nFd, kGroupA, nPort, aBuf, kBufSize, szSrc));
    // Logged and suppressed lines must add up to the flood: with 10 lines logged, the note has to
    // say 390.
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_INFO, "RecvListenData",
                               "Suppressed " + std::to_string(kFlood - nLogged) +
                                   " lines like the next one"));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_INFO, "RecvListenData", strRefused));
}

TEST_F(CAdapterMuticastTest, CutsADatagramLongerThanTheBufferAndDropsTheRest)
{
    const int32_t nPort = 41002;
    int32_t nFd = Listen(kGroupA, nPort);
    ASSERT_GE(nFd, 0);
    McastSender sender("127.0.0.2");
    // 1500 bytes are 476 more than the buffer takes.
    std::vector<char> vData(1500);
    // The values repeat every 256 bytes, so a shift of the data by a few bytes would show in the
    // comparison.
    for (size_t i = 0; i < vData.size(); ++i) vData[i] = static_cast<char>(i);
    ASSERT_TRUE(sender.Send(kGroupA, nPort, vData.data(), 1500));
    ASSERT_TRUE(WaitReadable(nFd, 2000));
    char aBuf[kBufSize + 1];
    // A guard byte just behind the size passed on; it changes if the receive writes past the end.
    aBuf[kBufSize] = 'Z';
    char szSrc[kAddrSize];
    // The result is the number of bytes stored, 1024, and not the length of the datagram that was
    // sent.
    ASSERT_EQ(kBufSize, Recv(nFd, kGroupA, nPort, aBuf, kBufSize, szSrc));
    EXPECT_EQ(0, std::memcmp(vData.data(), aBuf, kBufSize));
    EXPECT_EQ('Z', aBuf[kBufSize]);
    // The remaining 476 bytes must not turn up as a second datagram.
    EXPECT_FALSE(WaitReadable(nFd, 0));
}

// Regression: a receive on a descriptor with nothing queued (a reload can hand the number the
// wait reported to a new socket) blocked the listen thread, and with it the whole service.
TEST_F(CAdapterMuticastTest, ReceiveWithNothingWaitingFailsAtOnce)
{
    const int32_t nPort = 41003;
    int32_t nFd = Listen(kGroupA, nPort);
    ASSERT_GE(nFd, 0);
    // The receive runs on a thread of its own, so that the test can give up waiting if it blocks.
    std::packaged_task<int32_t()> task([&] {
        char aBuf[kBufSize];
        char szSrc[kAddrSize];
        return Recv(nFd, kGroupA, nPort, aBuf, kBufSize, szSrc);
    });
    std::future<int32_t> result = task.get_future();
    std::thread worker(std::move(task));
    // Five seconds is far more than an immediate failure needs, so a slow machine does not fail
    // the test.
    bool bReturned = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!bReturned) shutdown(nFd, SHUT_RDWR);  // releases a blocked receive
    // Joining comes before the assertion: ASSERT_TRUE returns on failure, and destroying a thread
    // that is still joinable ends the whole process. The task also uses locals of this test by
    // reference.
    worker.join();
    ASSERT_TRUE(bReturned) << "RecvListenData blocked on an empty socket";
    EXPECT_EQ(-1, result.get());
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "RecvListenData", "recv failed"));
}

// Regression: sockets bound to any address on a shared port each received every group joined on
// that port, so two channels sharing a port reported each other's pages. Each socket is bound to
// its own group now, which the kernel filters on.
TEST_F(CAdapterMuticastTest, TwoSocketsOnOnePortReceiveOnlyTheirOwnGroup)
{
    const int32_t nPort = 41004;
    // Both sockets are joined before anything is sent, so each would have the chance to receive
    // the other's datagram.
    int32_t nFdA = Listen(kGroupA, nPort);
    int32_t nFdB = Listen(kGroupB, nPort);
    ASSERT_GE(nFdA, 0);
    ASSERT_GE(nFdB, 0);
    McastSender senderA("127.0.0.2");
    McastSender senderB("127.0.0.3");
    // The length 5 includes the closing zero, which lets the received payload be compared as a
    // string.
    ASSERT_TRUE(senderA.Send(kGroupA, nPort, "to-A", 5));
    ASSERT_TRUE(senderB.Send(kGroupB, nPort, "to-B", 5));
    struct Expect {
        int32_t nFd;
        const char* pGroup;
        const char* pPayload;
        const char* pSource;
    };
    const Expect aExpect[] = {{nFdA, kGroupA, "to-A", "127.0.0.2"},
                              {nFdB, kGroupB, "to-B", "127.0.0.3"}};
    for (const Expect& e : aExpect) {
        SCOPED_TRACE(e.pGroup);
        ASSERT_TRUE(WaitReadable(e.nFd, 2000));
        char aBuf[kBufSize];
        char szSrc[kAddrSize];
        ASSERT_EQ(5, Recv(e.nFd, e.pGroup, nPort, aBuf, kBufSize, szSrc));
        EXPECT_STREQ(e.pPayload, aBuf);
        // The source differs per group as well, so a mix-up would show in the address even if the
        // payloads were equal.
        EXPECT_STREQ(e.pSource, szSrc);
        // The other group's datagram would be queued right behind: nothing more may be there.
        EXPECT_FALSE(WaitReadable(e.nFd, 100));
    }
}

TEST_F(CAdapterMuticastTest, PortZeroBindsAPortTheSystemChooses)
{
    int32_t nFd = Listen(kGroupA, 0);
    ASSERT_GE(nFd, 0);
    // The number is read back from the socket, since the caller passed 0 and cannot know it.
    EXPECT_GT(LocalPort(nFd), 0);
}

// The address fails only at the join, when the socket already exists, so this covers the cleanup
// in the middle of StartListen.
TEST_F(CAdapterMuticastTest, GroupThatIsNotADottedQuadFailsAndLeavesNothingOpen)
{
    int32_t nFd = Listen("not-a-group", 41005);
    EXPECT_EQ(-1, nFd);
    // The four lines trace the path of the failure: the join fails, StartListen reports it, and
    // the cleanup cannot leave a group that was never joined, which is only a warning.
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "JoinMuticast", "setsockopt failed, ret -1"));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "StartListen", "JoinMuticast failed"));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "ExitMuticast", "setsockopt failed, ret -1"));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_WARN, "CloseListen", "Exit Muticast failed"));
    // The socket it made is closed: the next socket takes the lowest free number again.
    int nProbe = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(nProbe, 0);
    close(nProbe);
    // A second failed attempt runs between the two probes. Had it kept its socket, the second
    // probe would get a higher number than the first.
    EXPECT_EQ(-1, Listen("not-a-group", 41005));
    int nNext = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(nProbe, nNext);
    close(nNext);
}

// Each call breaks one argument and keeps the others plausible. Descriptor 0 appears where another
// argument is the bad one, since the refused descriptors are the negative ones.
TEST_F(CAdapterMuticastTest, RefusesBadArgumentsWithOneLine)
{
    struct BadCase {
        const char* pTag;
        int32_t nResult;
    };
    char aBuf[8];
    char szSrc[kAddrSize];
    // The calls run while this array is being initialised, so all their log lines are already
    // there when the checks begin.
    const BadCase aCases[] = {
        {"StartListen", m_pAdapter->StartListen(nullptr, kAddrSize, 1)},
        {"StartListen", m_pAdapter->StartListen(kGroupA, 0, 1)},
        {"StartListen", m_pAdapter->StartListen(kGroupA, kAddrSize, -1)},
        {"RecvListenData",
         m_pAdapter->RecvListenData(-1, kGroupA, kAddrSize, 1, aBuf, 8, szSrc, 32)},
        {"RecvListenData",
         m_pAdapter->RecvListenData(0, kGroupA, kAddrSize, 1, nullptr, 8, szSrc, 32)},
        {"RecvListenData",
         m_pAdapter->RecvListenData(0, kGroupA, kAddrSize, 1, aBuf, 0, szSrc, 32)},
        {"SendTransData", m_pAdapter->SendTransData(-1, "127.0.0.1", kAddrSize, 1, aBuf, 8)},
        {"SendTransData", m_pAdapter->SendTransData(0, "127.0.0.1", kAddrSize, 1, aBuf, 0)},
        {"SendTransData", m_pAdapter->SendTransData(0, nullptr, kAddrSize, 1, aBuf, 8)},
        {"CloseTrans", m_pAdapter->CloseTrans(-1)},
        {"CloseListen", m_pAdapter->CloseListen(-1, kGroupA, kAddrSize, 1)},
    };
    for (const BadCase& c : aCases) EXPECT_EQ(-1, c.nResult) << c.pTag;
    for (const char* pTag : {"StartListen", "RecvListenData", "SendTransData"}) {
        EXPECT_EQ(3, CountLogLines(ZU_LOG_LEVEL_ERR, pTag, "Bad parameters")) << pTag;
    }
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "CloseTrans", "Bad parameters"));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "CloseListen", "Bad parameters"));
    // Three lines for each of the three tags above and one for each of the two closing calls: 3 *
    // 3 + 2 = 11, so no refusal writes a second line.
    EXPECT_EQ(11u, ZuLogCaptureLines().size());
}

TEST_F(CAdapterMuticastTest, OptionMembersKeepToTheirBounds)
{
    int32_t nFd = Listen(kGroupA, 41006);
    ASSERT_GE(nFd, 0);
    struct OptionCase {
        const char* pName;
        int32_t nValue;
        bool bAccepted;
    };
    // Loop takes 0 and 1, TTL takes 0 to 255. Each table row tests a value on the border or one
    // step outside it.
    const OptionCase aCases[] = {
        {"SetLoop", 0, true}, {"SetLoop", 1, true},  {"SetLoop", 2, false},  {"SetLoop", -1, false},
        {"SetTTL", 0, true},  {"SetTTL", 255, true}, {"SetTTL", 256, false}, {"SetTTL", -1, false},
    };
    for (const OptionCase& c : aCases) {
        SCOPED_TRACE(std::string(c.pName) + " " + std::to_string(c.nValue));
        ZuLogCaptureClear();
        bool bLoop = std::strcmp(c.pName, "SetLoop") == 0;
        // Read before the set call, so that a refused value can be shown to change nothing: after
        // 255 is accepted, 256 must leave 255 in place.
        int32_t nBefore = bLoop ? m_pAdapter->GetLoop(nFd) : m_pAdapter->GetTTL(nFd);
        int32_t nResult =
            bLoop ? m_pAdapter->SetLoop(nFd, c.nValue) : m_pAdapter->SetTTL(nFd, c.nValue);
        int32_t nAfter = bLoop ? m_pAdapter->GetLoop(nFd) : m_pAdapter->GetTTL(nFd);
        if (c.bAccepted) {
            EXPECT_EQ(0, nResult);
            EXPECT_EQ(c.nValue, nAfter);
        } else {
            EXPECT_EQ(-1, nResult);
            EXPECT_EQ(nBefore, nAfter);
            EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, c.pName, "Bad parameters"));
        }
    }
    EXPECT_EQ(-1, m_pAdapter->GetLoop(-1));
    EXPECT_EQ(-1, m_pAdapter->SetPortReused(-1, 1));

    // Marker values: an unsupported getter must leave both outputs as the caller had them.
    char szIf[kAddrSize] = "unchanged";
    int32_t nValue = 7;
    ZuLogCaptureClear();
    EXPECT_EQ(-1, m_pAdapter->SetIf(nFd, "127.0.0.1", kAddrSize, 0));
    EXPECT_EQ(-1, m_pAdapter->GetIf(nFd, szIf, kAddrSize, &nValue));
    EXPECT_STREQ("unchanged", szIf);
    EXPECT_EQ(7, nValue);
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_WARN, "SetIf", "Unsupported"));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_WARN, "GetIf", "Unsupported"));
}

TEST_F(CAdapterMuticastTest, CloseListenWithoutAnAddressStillClosesTheSocket)
{
    // Opened without the Listen helper, because this test closes the socket itself and TearDown
    // must not close that number again.
    int32_t nFd = m_pAdapter->StartListen(kGroupA, kAddrSize, 41007);
    ASSERT_GE(nFd, 0);
    ZuLogCaptureClear();
    // Without an address the group cannot be left, which costs an error and a warning, yet the
    // result is 0 because the socket does get closed.
    EXPECT_EQ(0, m_pAdapter->CloseListen(nFd, nullptr, kAddrSize, 41007));
    EXPECT_FALSE(IsOpenFd(nFd));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "ExitMuticast", "Bad parameters"));
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_WARN, "CloseListen", "Exit Muticast failed"));
    EXPECT_EQ(2u, ZuLogCaptureLines().size());
}

TEST_F(CAdapterMuticastTest, RelaysUnchangedToALoopbackPort)
{
    LoopbackSink oRecv;
    ASSERT_TRUE(oRecv.Open(0));
    // The arguments of StartTrans are not used: anything opens a relay socket.
    int32_t nTrans = m_pAdapter->StartTrans(nullptr, -1, -1);
    ASSERT_GE(nTrans, 0);
    // Zero bytes in the middle show that the relay goes by the length given and does not stop at a
    // string end.
    const char aData[] = "\x80\x00\x01\x02 rtp bytes \x00 with a NUL";
    // The full size comes back, the closing zero of the literal included.
    ASSERT_EQ(static_cast<int32_t>(sizeof(aData)),
              m_pAdapter->SendTransData(nTrans, "127.0.0.1", kAddrSize, oRecv.Port(), aData,
                                        sizeof(aData)));
    Bytes vGot;
    ASSERT_TRUE(oRecv.Recv(&vGot, 2000));
    EXPECT_EQ(Bytes(aData, aData + sizeof(aData)), vGot);
    EXPECT_EQ(0, m_pAdapter->CloseTrans(nTrans));
    EXPECT_FALSE(IsOpenFd(nTrans));
    // A relay that works writes nothing at all to the log.
    EXPECT_TRUE(ZuLogCaptureLines().empty());
}

// Regression: a listen socket numbered FD_SETSIZE or more was handed out, though the wait's
// descriptor set cannot hold it (marking it writes past the set).
TEST_F(CAdapterMuticastTest, RefusesAListenSocketTheWaitCannotWatch)
{
    std::vector<int> vFillers;
    int nFiller = open("/dev/null", O_RDONLY);
    // dup returns the lowest free number, so once it reaches FD_SETSIZE every lower number is
    // taken. A set holds the numbers 0 to FD_SETSIZE - 1.
    while (nFiller >= 0 && nFiller < FD_SETSIZE) {
        vFillers.push_back(nFiller);
        nFiller = dup(nFiller);
    }
    // The process ran into its descriptor limit before that number was reached. The fillers are
    // closed first because GTEST_SKIP returns from the test.
    if (nFiller < 0) {
        for (int n : vFillers) close(n);
        GTEST_SKIP() << "descriptor limit below FD_SETSIZE";
    }
    close(nFiller);  // the next socket gets this number, FD_SETSIZE or more
    int32_t nFd = m_pAdapter->StartListen(kGroupA, kAddrSize, 41008);
    EXPECT_EQ(-1, nFd);
    const std::string strLine = "Socket " + std::to_string(nFiller) +
                                " is beyond the select limit " + std::to_string(FD_SETSIZE);
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, "StartListen", strLine));
    // The refused socket had the number nFiller, and it must be closed again and not merely left
    // unreported.
    EXPECT_FALSE(IsOpenFd(nFiller));
    for (int n : vFillers) close(n);
}

}  // namespace
