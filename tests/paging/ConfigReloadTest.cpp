// Configuration reloads: what they keep, close and open, and what the phone is told.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "PagingFixture.h"
#include "cfg_store.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

bool IsFdOpen(int nFd)
{
    return nFd >= 0 && fcntl(nFd, F_GETFD) != -1;
}

int CountOpenFds()
{
    int n = 0;
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) return -1;
    while (readdir(pDir) != nullptr) ++n;
    closedir(pDir);
    return n;
}

// True when this network namespace has joined the group (/proc/net/igmp lists it).
bool IsGroupJoined(const char* pGroup)
{
    char szHex[16];
    std::snprintf(szHex, sizeof(szHex), "%08X", static_cast<unsigned>(inet_addr(pGroup)));
    std::ifstream oIgmp("/proc/net/igmp");
    std::stringstream ss;
    ss << oIgmp.rdbuf();
    return ss.str().find(szHex) != std::string::npos;
}

// True when this network namespace's UDP table lists a socket bound to nPort on any address.
bool IsUdpPortBound(int nPort)
{
    char szPort[8];
    std::snprintf(szPort, sizeof(szPort), ":%04X", static_cast<unsigned>(nPort));
    std::ifstream oUdp("/proc/net/udp");
    std::string strLine;
    std::getline(oUdp, strLine);  // the heading
    while (std::getline(oUdp, strLine)) {
        std::istringstream ss(strLine);
        std::string strSlot, strLocal;
        ss >> strSlot >> strLocal;
        if (strLocal.size() > 5 && strLocal.compare(strLocal.size() - 5, 5, szPort) == 0) {
            return true;
        }
    }
    return false;
}

double MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The listen loop's wait lasts 1.2 s when nothing wakes it. What a reload must make happen
// "at once" is checked against half of that: a loop that keeps waiting on its old set takes the
// whole wait (the test starts the wait just before the reload), while a loaded machine delays
// an immediate wake-up by far less.
const double kWaitMs = 1200.0;

// The system call the thread nTid of this process is in, or -1.
long CurrentSyscall(int nTid)
{
    std::ifstream oFile("/proc/self/task/" + std::to_string(nTid) + "/syscall");
    long nCall = -1;
    oFile >> nCall;
    return oFile ? nCall : -1;
}

class ConfigReloadTest : public PagingFixture {
protected:
    // The ListenHandle thread's id, from its start line.
    int ListenThreadId()
    {
        const std::string strStart = "ListenHandle thread start, tid = ";
        for (const ZuLogLine& l : ZuLogCaptureLines()) {
            size_t nPos = l.strText.find(strStart);
            if (nPos != std::string::npos)
                return std::stoi(l.strText.substr(nPos + strStart.size()));
        }
        return -1;
    }
};

TEST_F(ConfigReloadTest, ReloadWithSameEntriesKeepsListenSocketsAndGivesNewIds)
{
    ConfigureChannels(2);
    Start();
    ChannelState s0 = State(0), s1 = State(1);
    ASSERT_EQ(kFirstCallId, s0.nCallId);
    ASSERT_EQ(kFirstCallId + 1, s1.nCallId);
    ASSERT_EQ(200, s0.nTransPort);
    ASSERT_EQ(201, s1.nTransPort);
    ASSERT_GE(s0.nSocket, 0);
    ASSERT_GE(s1.nSocket, 0);
    Ticks(3);  // the listen check's count stands at 3
    int nFds = CountOpenFds();

    // A change of another section changes nothing (section 29, the network, reopens the listen
    // sockets: tests/hardening/NetworkChangeTest.cpp).
    Reload(30);
    EXPECT_EQ(kFirstCallId, State(0).nCallId);
    EXPECT_EQ(s0.nSocket, State(0).nSocket);

    Reload(CFG_SECTION_MULTICAST);
    EXPECT_EQ(nFds, CountOpenFds());
    ChannelState n0 = State(0), n1 = State(1);
    EXPECT_EQ(s0.nSocket, n0.nSocket);
    EXPECT_EQ(s1.nSocket, n1.nSocket);
    EXPECT_EQ(kFirstCallId + 2, n0.nCallId);
    EXPECT_EQ(kFirstCallId + 3, n1.nCallId);
    EXPECT_EQ(202, n0.nTransPort);
    EXPECT_EQ(203, n1.nTransPort);
    EXPECT_TRUE(IsGroupJoined(kChannels[0].pGroup));
    EXPECT_TRUE(IsGroupJoined(kChannels[1].pGroup));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT) + m_phone.Count(MSG_REPORT_DISCONNECT));

    // The reload restarted the listen check's count: its first check is the fifth tick after.
    Ticks(4);
    EXPECT_EQ(0, State(0).nRetryCnt);
    Ticks(1);
    EXPECT_EQ(1, State(0).nRetryCnt);
}

// Regression: a reload during a page closed the relay socket and renumbered the channel
// without telling the phone, which was left holding a call that no longer existed; and the
// channel kept its status and its sender with no relay socket, so the rest of the page was
// neither reported nor relayed (0 of about 450 datagrams a channel in the 9 s after a label
// rename). The page runs through each reload in turn: the old call id is reported gone, the
// page's very next datagram reports the call again under the new call id and loopback port,
// and once the phone has read it the page is relayed there.
TEST_F(ConfigReloadTest, APageInProgressIsReportedAgainAfterEachKindOfReload)
{
    const std::string strOther = "239.10.0.3:5003";
    Configure({kChannels[0].Entry(), kChannels[1].Entry(), kChannels[2].Entry()});
    Start();
    StartKeepAwake(2);
    McastSender oSender("127.0.0.2");
    int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_EQ(kFirstCallId, nCallId);

    struct Step {
        const char* pName;
        std::function<void()> fnChange;
    };
    const Step aSteps[] = {
        {"one record, nothing changed", [] {}},
        {"label renamed", [] { cfg_set_string(CFG_SECTION_MULTICAST, 16, "Zone 0 renamed"); }},
        {"channel added",
         [&] {
             Configure(
                 {kChannels[0].Entry(), kChannels[1].Entry(), kChannels[2].Entry(), strOther});
         }},
        {"other channel removed",
         [&] {
             Configure({kChannels[0].Entry(), kChannels[2].Entry(), strOther});
         }},
    };
    int nSeq = 10;
    for (const Step& stStep : aSteps) {
        SCOPED_TRACE(stStep.pName);
        const int nListen = State(0).nSocket;
        stStep.fnChange();
        Reload();
        ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallId, 1, 5000));
        EXPECT_TRUE(m_phone.Received(MSG_REPORT_DISCONNECT, nCallId)[0].vData.empty());
        // Kept: the listen socket. Left idle, with no sender: the relay socket is gone.
        ChannelState s = State(0);
        EXPECT_EQ(nListen, s.nSocket);
        EXPECT_EQ(-1, s.nTransSocket);
        EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
        EXPECT_FALSE(IsSenderKnown(0, oSender.Addr()));
        ASSERT_NE(nCallId, s.nCallId);

        // The next datagram of the page reports it again, with the new id and loopback port.
        ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, ++nSeq, 172)));
        ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, s.nCallId, 1, 5000));
        const Bytes vRecord = m_phone.Received(MSG_REPORT_CONNECT, s.nCallId)[0].vData;
        EXPECT_EQ(s.nTransPort, RecordInt(vRecord, CALLDATA_OFF_TRANS_PORT));
        LoopbackSink oSink;
        ASSERT_TRUE(oSink.Open(s.nTransPort));
        Command(MSG_READ_CALL, s.nCallId);
        const Bytes vData = MakeRtp(8, ++nSeq, 172);
        ASSERT_TRUE(SendHandled(oSender, 0, vData));
        Bytes vGot;
        ASSERT_TRUE(oSink.Recv(&vGot, 5000));
        EXPECT_EQ(vData, vGot);
        // Commands for the old call find nothing.
        Command(MSG_HANGUP_CALL, nCallId);
        EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
        EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
        EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, s.nCallId));
        nCallId = s.nCallId;
    }
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
}

// Regression: a hung-up call's channel was reset by the reload like a relayed one. A channel
// with no relay socket keeps its status and its senders across a reload: the page the phone
// hung up stays ended.
TEST_F(ConfigReloadTest, AHungUpPageStaysEndedAcrossAReload)
{
    ConfigureChannels(3);
    Start();
    StartKeepAwake(2);
    McastSender oSender("127.0.0.2");
    int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_NE(-1, nCallId);
    Command(MSG_HANGUP_CALL, nCallId);
    ASSERT_EQ(CALL_STATUS_FINISHED, State(0).nStatus);
    Reload();
    EXPECT_EQ(CALL_STATUS_FINISHED, State(0).nStatus);
    EXPECT_TRUE(IsSenderKnown(0, oSender.Addr()));
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 5, 172)));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT, State(0).nCallId));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
}

// The RTP sequence number of a relayed datagram.
int RtpSeq(const Bytes& vData)
{
    return vData.size() >= 4 ? (vData[2] << 8) | vData[3] : -1;
}

// A stream at the paging rate (a datagram every 20 ms) on the Emergency channel, read by a
// phone that answers every report, through one reload. What the phone does not hear is the
// reload's own gap: the datagram that reports the call again, and the phone's read. The gap is
// printed (a figure, not a limit); only the count of datagrams missed is checked.
TEST_F(ConfigReloadTest, AnEmergencyPageLosesOnlyTheReloadsOwnGap)
{
    ConfigureChannels(3);
    cfg_set_string(CFG_SECTION_MULTICAST, 16, "Emergency");
    m_phone.SetAutoRead(true);
    LoopbackSink oOldSink, oNewSink;
    ASSERT_TRUE(oOldSink.Open(200));
    ASSERT_TRUE(oNewSink.Open(203));  // the loopback port a reload gives channel 0
    Start();
    StartKeepAwake(2);

    const int kDatagrams = 100;
    const int kReloadAt = 50;
    std::atomic<int> nSent{0};
    std::thread oStream([&] {
        McastSender oSender("127.0.0.2");
        for (int nSeq = 1; nSeq <= kDatagrams; ++nSeq) {
            oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(8, nSeq, 172));
            nSent = nSeq;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    while (nSent.load() < kReloadAt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Reload();
    oStream.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The gap in time is the sequence numbers' at 20 ms a datagram.
    auto Collect = [](LoopbackSink& oSink, std::vector<int>* pSeqs) {
        Bytes vGot;
        while (oSink.Recv(&vGot, 50)) pSeqs->push_back(RtpSeq(vGot));
    };
    std::vector<int> vOld, vNew;
    Collect(oOldSink, &vOld);
    Collect(oNewSink, &vNew);
    ASSERT_FALSE(vOld.empty());
    ASSERT_FALSE(vNew.empty());
    const int nMissed = vNew.front() - vOld.back() - 1;
    std::printf(
        "Emergency page across a reload: last datagram before %d, first after %d, "
        "%d missed (about %d ms at 20 ms a datagram)\n",
        vOld.back(), vNew.front(), nMissed, (nMissed + 1) * 20);
    RecordProperty("reload_gap_datagrams", nMissed);
    // The report takes one datagram; the phone's read may cost one or two more on a loaded
    // machine. Without the reset, the whole rest of the page was missed.
    EXPECT_LE(nMissed, 3);
    EXPECT_EQ(kDatagrams, vNew.back());
}

TEST_F(ConfigReloadTest, ReloadRemovingAnEntryLeavesItsGroupAndClosesItsSocket)
{
    ConfigureChannels(2);
    Start();
    int nKept = State(0).nSocket;
    int nRemoved = State(1).nSocket;
    ASSERT_TRUE(IsGroupJoined(kChannels[1].pGroup));

    ConfigureChannels(1);
    Reload();
    EXPECT_EQ(1, ListLength());
    EXPECT_EQ(nKept, State(0).nSocket);
    EXPECT_FALSE(IsFdOpen(nRemoved));
    EXPECT_FALSE(IsGroupJoined(kChannels[1].pGroup));
    EXPECT_TRUE(IsGroupJoined(kChannels[0].pGroup));

    McastSender oSender("127.0.0.2");
    ASSERT_TRUE(oSender.Send(kChannels[1].pGroup, kChannels[1].nPort, MakeRtp(8, 1, 172)));
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 2, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, State(0).nCallId, 1, 5000));
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT));
}

TEST_F(ConfigReloadTest, EntryThatCannotBeOpenedIsLoggedAndRetriedAtTheNextReload)
{
    Configure({kChannels[0].Entry(), "10.1.2.3:5004"});
    Start();
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_WARN, "OnConfigChanged", "Listen 10.1.2.3:5004 failed"));
    EXPECT_GE(State(0).nSocket, 0);
    EXPECT_EQ(-1, State(1).nSocket);

    Reload();
    EXPECT_EQ(2u, CountLog(ZU_LOG_LEVEL_WARN, "OnConfigChanged", "Listen 10.1.2.3:5004 failed"));
    EXPECT_EQ(-1, State(1).nSocket);

    // Once the entry is usable, the next reload opens it.
    ConfigureChannels(2);
    Reload();
    EXPECT_EQ(2u, CountLogStarting("OnConfigChanged", "Listen"));
    EXPECT_GE(State(1).nSocket, 0);
    McastSender oSender("127.0.0.2");
    ASSERT_TRUE(SendHandled(oSender, 1, MakeRtp(8, 1, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, State(1).nCallId, 1, 5000));
}

TEST_F(ConfigReloadTest, ReloadToEmptyConfigurationClosesEverySocket)
{
    ConfigureChannels(2);
    Start();
    McastSender oSender("127.0.0.2");
    ASSERT_EQ(kFirstCallId, OpenTalkingCall(0, oSender));
    int aFds[3] = {State(0).nSocket, State(1).nSocket, State(0).nTransSocket};

    Configure({});
    Reload();
    EXPECT_EQ(0, ListLength());
    for (int nFd : aFds) EXPECT_FALSE(IsFdOpen(nFd)) << "descriptor " << nFd;
    EXPECT_FALSE(IsGroupJoined(kChannels[0].pGroup));
    EXPECT_FALSE(IsGroupJoined(kChannels[1].pGroup));
    // The page in progress is reported gone.
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, kFirstCallId, 1, 5000));

    // Nothing listens any more: the loop only pauses, and a page is not seen.
    ASSERT_TRUE(oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, MakeRtp(8, 2, 172)));
    Ticks(5);
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT));
}

// Regression: a reload that ran while the listen loop held a read set could close a ready
// listen socket and open a new one under the same descriptor number; the loop then received on
// a socket with nothing waiting and blocked for good, holding the resource lock, so that no
// message was ever handled again. The receive must find the socket not ready and go on.
TEST_F(ConfigReloadTest, ReloadReusingAReadyDescriptorDoesNotBlockTheLoop)
{
    ConfigureChannels(2);
    Start();
    int nTid = ListenThreadId();
    ASSERT_GT(nTid, 0);
    McastSender oSender("127.0.0.2");
    int nOldFd = State(1).nSocket;
    // A fresh 1.2-second wait begins: the loop has just handled this datagram.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 1, 172)));

    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    // No assertion may leave this block with the lock held.
    pHandle->ResLock();
    bool bSent = oSender.Send(kChannels[1].pGroup, kChannels[1].nPort, MakeRtp(8, 2, 172));
    // The wait has returned with channel 1 ready and the loop now waits for the lock.
    bool bWoken = bSent && WaitUntil([&] { return CurrentSyscall(nTid) == SYS_futex; }, 5000);
    // Channel 1 changes while the loop holds its read set; the new socket takes the number.
    Configure({kChannels[0].Entry(), "239.10.0.3:5003"});
    pHandle->OnConfigChanged(CFG_SECTION_MULTICAST);
    int nNewFd = CModelCall::GetInstance()->GetSocketFd(1);
    pHandle->ResUnlock();
    ASSERT_TRUE(bSent);
    ASSERT_TRUE(bWoken);
    ASSERT_EQ(nOldFd, nNewFd);

    Fence();
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_WARN, "OnListenEventRecvData", "Recv listendata failed"));
    ASSERT_TRUE(oSender.Send("239.10.0.3", 5003, MakeRtp(8, 3, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, State(1).nCallId, 1, 5000));
}

// Regression: the listen loop went on waiting, for up to 1.2 s, on the read set it had built
// before a reload, so a page starting just after a reload that added its channel lost its first
// second. The reload must end the wait so that the next pass listens on the new channel.
TEST_F(ConfigReloadTest, ReloadAddingAChannelIsHeardAtOnce)
{
    ConfigureChannels(1);
    Start();
    McastSender oSender("127.0.0.2");
    // The loop has just handled this datagram, so a fresh 1.2-s wait on channel 0 alone begins.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 1, 172)));
    auto tWaitBegan = std::chrono::steady_clock::now();
    ConfigureChannels(2);
    Reload();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int nCallId = State(1).nCallId;
    auto tSent = std::chrono::steady_clock::now();
    ASSERT_TRUE(oSender.Send(kChannels[1].pGroup, kChannels[1].nPort, MakeRtp(8, 2, 172)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, 1, 5000));
    double fLatencyMs = MsSince(tSent);
    std::printf("reported %.1f ms after the send, %.1f ms into the wait\n", fLatencyMs,
                MsSince(tWaitBegan));
    EXPECT_LT(fLatencyMs, kWaitMs / 2);
}

// Regression: a listen socket that a reload closed stayed alive, and its port bound, until the
// listen loop's wait ended (the wait holds a reference to every socket of its set).
TEST_F(ConfigReloadTest, SocketClosedByAReloadLeavesTheKernelAtOnce)
{
    ConfigureChannels(2);
    Start();
    McastSender oSender("127.0.0.2");
    ASSERT_TRUE(IsUdpPortBound(kChannels[1].nPort));
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 1, 172)));
    ConfigureChannels(1);
    auto tReload = std::chrono::steady_clock::now();
    Reload();
    bool bGone = WaitUntil([&] { return !IsUdpPortBound(kChannels[1].nPort); }, 5000);
    double fGoneMs = MsSince(tReload);
    std::printf("closed socket gone %.1f ms after the reload began\n", fGoneMs);
    ASSERT_TRUE(bGone);
    EXPECT_LT(fGoneMs, kWaitMs / 2);
    EXPECT_TRUE(IsUdpPortBound(kChannels[0].nPort));
}

}  // namespace
