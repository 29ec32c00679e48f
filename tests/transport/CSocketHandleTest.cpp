// The transport front: protocol to adapter, forwarding, and the wait on the listen sockets.
#include "CSocketHandle.h"

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CAdapterMuticast.h"
#include "LogLines.h"
#include "McastSender.h"
#include "SocketProbe.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

const int32_t kAddrSize = 32;

// The front is a singleton shared by the tests; the log capture begins and ends with each one.
class CSocketHandleTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZuLogCaptureBegin();
        m_pHandle = CSocketHandle::GetInstance();
        ASSERT_NE(nullptr, m_pHandle);
    }
    void TearDown() override { ZuLogCaptureEnd(); }

    CSocketHandle* m_pHandle = nullptr;
};

// A plain test without the fixture, whose SetUp would already make the first GetInstance call and
// leave nothing to race.
TEST(CSocketHandleSingletonTest, ConcurrentFirstCallsShareOneInstance)
{
    // Each case runs in a fresh process: here the first calls of both singletons are raced.
    ZuLogCaptureBegin();
    const int kThreads = 8;
    std::vector<CSocketHandle*> vHandles(kThreads);
    std::vector<CAdapterBase*> vAdapters(kThreads);
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes i while the threads run. Each
        // thread writes only its own element, so the vectors need no lock, and they are read after
        // the join.
        vThreads.emplace_back([&, i] {
            vHandles[i] = CSocketHandle::GetInstance();
            vAdapters[i] = vHandles[i]->GetAdapterInterface(0);
        });
    }
    for (std::thread& t : vThreads) t.join();
    CSocketHandle* pHandle = CSocketHandle::GetInstance();
    ASSERT_NE(nullptr, pHandle);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(pHandle, vHandles[i]);
        EXPECT_EQ(static_cast<CAdapterBase*>(CAdapterMuticast::GetInstance()), vAdapters[i]);
    }
    // Without this check, null pointers on both sides would pass the comparisons above.
    EXPECT_NE(nullptr, vAdapters[0]);
    // Protocol 0 has an adapter; the numbers on either side of it give null, and asking for them
    // writes no log line.
    EXPECT_EQ(nullptr, pHandle->GetAdapterInterface(1));
    EXPECT_EQ(nullptr, pHandle->GetAdapterInterface(-1));
    EXPECT_TRUE(ZuLogCaptureLines().empty());
    ZuLogCaptureEnd();
}

// Every forwarding operation must stop at the missing adapter, return -1 and write one line under
// its own tag.
TEST_F(CSocketHandleTest, UnknownProtocolFailsUnderEachOperationsTag)
{
    // A real open socket serves as the descriptor, so a close that wrongly reached the adapter
    // would be noticed at the end.
    int32_t nRelay = m_pHandle->StartTrans(0, "127.0.0.1", kAddrSize, 200);
    ASSERT_GE(nRelay, 0);
    ZuLogCaptureClear();
    char aBuf[16] = "data";
    char szSrc[kAddrSize];
    // Binds all arguments except the protocol, so that one loop can drive operations with
    // different signatures.
    struct ForwardCase {
        const char* pTag;
        std::function<int32_t(int32_t)> fnCall;
    };
    const ForwardCase aCases[] = {
        {"StartListen",
         [&](int32_t p) { return m_pHandle->StartListen(p, "239.1.1.1", 32, 4000); }},
        {"CloseListen",
         [&](int32_t p) { return m_pHandle->CloseListen(p, nRelay, "239.1.1.1", 32, 4000); }},
        {"RecvListenData",
         [&](int32_t p) {
             return m_pHandle->RecvListenData(p, nRelay, "239.1.1.1", 32, 4000, aBuf, 16, szSrc,
                                              32);
         }},
        {"StartTrans", [&](int32_t p) { return m_pHandle->StartTrans(p, "127.0.0.1", 32, 200); }},
        {"CloseTrans", [&](int32_t p) { return m_pHandle->CloseTrans(p, nRelay); }},
        {"SendTransData",
         [&](int32_t p) {
             return m_pHandle->SendTransData(p, nRelay, "127.0.0.1", 32, 200, aBuf, 4);
         }},
    };
    // One number above the known protocol 0 and one below it.
    for (int32_t nProtocol : {1, -1}) {
        for (const ForwardCase& c : aCases) {
            SCOPED_TRACE(std::string(c.pTag) + " protocol " + std::to_string(nProtocol));
            ZuLogCaptureClear();
            EXPECT_EQ(-1, c.fnCall(nProtocol));
            EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_ERR, c.pTag, "pAdapterAPI is NULL"));
            EXPECT_EQ(1u, ZuLogCaptureLines().size());
        }
    }
    // Nothing reached the adapter: the relay socket is still open.
    EXPECT_TRUE(IsOpenFd(nRelay));
    EXPECT_EQ(0, m_pHandle->CloseTrans(0, nRelay));
}

TEST_F(CSocketHandleTest, WaitTimesOutAfterItsOwnTimeValueAndIgnoresTheOtherSets)
{
    // The relay socket serves only as a descriptor that is ready for writing; nothing is sent
    // through it.
    int32_t nRelay = m_pHandle->StartTrans(0, nullptr, 0, 0);
    ASSERT_GE(nRelay, 0);
    fd_set stRead;
    FD_ZERO(&stRead);
    // A fresh UDP socket is always writable: were these sets passed on, the wait would return at
    // once.
    fd_set stWrite;
    fd_set stExcept;
    FD_ZERO(&stWrite);
    FD_ZERO(&stExcept);
    FD_SET(nRelay, &stWrite);
    FD_SET(nRelay, &stExcept);
    struct timeval stTime = {0, 0};  // a zero time value would also return at once
    auto tStart = std::chrono::steady_clock::now();
    // The read set is empty and the highest descriptor is -1, so only the timeout can end this
    // wait, with the result 0.
    EXPECT_EQ(0, m_pHandle->WaitForEvent(&stRead, &stWrite, &stExcept, -1, &stTime));
    auto nWaited = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - tStart)
                       .count();
    // The caller's zero time value would give about 0 ms; a wait of 1150 ms or more shows that
    // WaitForEvent put in its own.
    EXPECT_GE(nWaited, 1150);
    EXPECT_TRUE(FD_ISSET(nRelay, &stWrite));
    // select clears the bits of descriptors that are not ready, so a bit still set here, with
    // nothing exceptional pending, shows that the set was not handed on.
    EXPECT_TRUE(FD_ISSET(nRelay, &stExcept));
    EXPECT_EQ(0, m_pHandle->CloseTrans(0, nRelay));
}

TEST_F(CSocketHandleTest, WaitRefusesAMissingSetOrTimeValue)
{
    fd_set stRead;
    FD_ZERO(&stRead);
    // A valid time value in the first call, and a valid read set in the second, leave one missing
    // argument to blame for each refusal.
    struct timeval stTime = {7, 7};
    EXPECT_EQ(-1, m_pHandle->WaitForEvent(nullptr, nullptr, nullptr, 3, &stTime));
    EXPECT_EQ(-1, m_pHandle->WaitForEvent(&stRead, nullptr, nullptr, 3, nullptr));
    EXPECT_EQ(2, CountLogLines(ZU_LOG_LEVEL_ERR, "WaitForEvent", "Bad parameters"));
}

// Two sockets share a port, and only the second one's group gets a datagram.
TEST_F(CSocketHandleTest, WaitLeavesOnlyTheReadySocketsInTheSet)
{
    const int32_t nPort = 42000;
    int32_t nFdA = m_pHandle->StartListen(0, "239.20.0.1", kAddrSize, nPort);
    int32_t nFdB = m_pHandle->StartListen(0, "239.20.0.2", kAddrSize, nPort);
    ASSERT_GE(nFdA, 0);
    ASSERT_GE(nFdB, 0);
    McastSender sender("127.0.0.2");
    ASSERT_TRUE(sender.Send("239.20.0.2", nPort, "page", 4));
    // Once the datagram is known to be queued, the wait below does not depend on how fast it is
    // delivered.
    ASSERT_TRUE(WaitReadable(nFdB, 2000));
    fd_set stRead;
    FD_ZERO(&stRead);
    FD_SET(nFdA, &stRead);
    FD_SET(nFdB, &stRead);
    // Left unset on purpose of the call: the wait supplies its own time value, as the timeout test
    // shows.
    struct timeval stTime;
    // The highest descriptor itself is passed, not one more as select wants it. The result counts
    // the ready sockets, here one.
    EXPECT_EQ(1, m_pHandle->WaitForEvent(&stRead, nullptr, nullptr, std::max(nFdA, nFdB), &stTime));
    EXPECT_FALSE(FD_ISSET(nFdA, &stRead));
    EXPECT_TRUE(FD_ISSET(nFdB, &stRead));
    char aBuf[1024];
    char szSrc[kAddrSize];
    // The payload is sent without a closing zero, so its length is 4.
    EXPECT_EQ(4, m_pHandle->RecvListenData(0, nFdB, "239.20.0.2", kAddrSize, nPort, aBuf, 1024,
                                           szSrc, kAddrSize));
    EXPECT_STREQ("127.0.0.2", szSrc);
    // Closing through the front leaves both groups properly, which the empty log at the end
    // confirms.
    EXPECT_EQ(0, m_pHandle->CloseListen(0, nFdA, "239.20.0.1", kAddrSize, nPort));
    EXPECT_EQ(0, m_pHandle->CloseListen(0, nFdB, "239.20.0.2", kAddrSize, nPort));
    EXPECT_TRUE(ZuLogCaptureLines().empty());
}

// Regression: a highest descriptor of FD_SETSIZE or more made select read and write past the
// caller's 1024-bit set.
TEST_F(CSocketHandleTest, WaitLeavesOutDescriptorsBeyondTheSetAndSaysSoOnce)
{
    const int32_t nPort = 42001;
    int32_t nFd = m_pHandle->StartListen(0, "239.20.0.3", kAddrSize, nPort);
    ASSERT_GE(nFd, 0);
    McastSender sender("127.0.0.2");
    ASSERT_TRUE(sender.Send("239.20.0.3", nPort, "page", 4));
    ASSERT_TRUE(WaitReadable(nFd, 2000));
    // Two passes, because the warning must appear on the first wait and stay away on the second.
    // The datagram is never read, so the socket is ready both times.
    for (int nPass = 0; nPass < 2; ++nPass) {
        SCOPED_TRACE("pass " + std::to_string(nPass));
        fd_set stRead;
        FD_ZERO(&stRead);
        FD_SET(nFd, &stRead);
        struct timeval stTime;
        // 5000 lies far beyond FD_SETSIZE, yet the socket that does fit in the set must still be
        // reported: the limit cuts the range and does not fail the wait.
        EXPECT_EQ(1, m_pHandle->WaitForEvent(&stRead, nullptr, nullptr, 5000, &stTime));
        EXPECT_TRUE(FD_ISSET(nFd, &stRead));
    }
    const std::string strLine = "maxFd 5000 is beyond the select limit " +
                                std::to_string(FD_SETSIZE) + ", descriptors from " +
                                std::to_string(FD_SETSIZE) + " on are left out of the wait";
    EXPECT_EQ(1, CountLogLines(ZU_LOG_LEVEL_WARN, "WaitForEvent", strLine));
    // One line in total after both passes, so nothing else was logged either.
    EXPECT_EQ(1u, ZuLogCaptureLines().size());
    EXPECT_EQ(0, m_pHandle->CloseListen(0, nFd, "239.20.0.3", kAddrSize, nPort));
}

}  // namespace
