// Reports to a phone whose IPC queue is full: kept in the handle's outbox and sent, in the order
// made, once the phone reads; refused at once only when the outbox is full too.
//
// The phone here is a bare Unix datagram socket at the phone's IPC address that the test reads
// only when it chooses, so the kernel's own queue bound (net.unix.max_dgram_qlen, 10 in the
// fresh network namespace each case runs in) is what the reports run into. The MsgHandle thread
// runs, so base ticks are handled as in the daemon; every direct call of SendMsgToPhone holds
// the resource lock, as the reporting handlers do.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "CReportOutbox.h"
#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "TempDir.h"
#include "ipc.h"
#include "ipc_host.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

struct Report {
    int32_t nId;
    int32_t nCallId;
    std::vector<unsigned char> vData;  // empty for a report without data
};

bool operator==(const Report& a, const Report& b)
{
    return a.nId == b.nId && a.nCallId == b.nCallId && a.vData == b.vData;
}

std::ostream& operator<<(std::ostream& os, const Report& r)
{
    return os << "0x" << std::hex << r.nId << std::dec << " call " << r.nCallId << " ("
              << r.vData.size() << " bytes)";
}

Report Disconnect(int32_t nCallId)
{
    return {MSG_REPORT_DISCONNECT, nCallId, {}};
}

// A connect whose call record is filled with a pattern of its call id, so that a record
// delivered with another report's data, or cut short, shows.
Report Connect(int32_t nCallId)
{
    std::vector<unsigned char> v(CALLDATA_SIZE);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(nCallId * 7 + i);
    return {MSG_REPORT_CONNECT, nCallId, v};
}

// The phone's socket, bound at "<dir>/<IPC_ID_PHONE>.sock". It reads nothing unless asked.
class StalledPhone {
public:
    explicit StalledPhone(const std::string& strDir)
    {
        memset(&m_stAddr, 0, sizeof(m_stAddr));
        m_stAddr.sun_family = AF_UNIX;
        snprintf(m_stAddr.sun_path, sizeof(m_stAddr.sun_path), "%s/%d.sock", strDir.c_str(),
                 IPC_ID_PHONE);
        m_nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_nFd >= 0 &&
            bind(m_nFd, reinterpret_cast<const sockaddr*>(&m_stAddr), sizeof(m_stAddr)) != 0) {
            close(m_nFd);
            m_nFd = -1;
        }
    }
    ~StalledPhone() { Close(); }
    bool IsOpen() const { return m_nFd >= 0; }
    // The phone ends: its socket is closed and its name removed.
    void Close()
    {
        if (m_nFd < 0) return;
        close(m_nFd);
        unlink(m_stAddr.sun_path);
        m_nFd = -1;
    }
    // How many small records the socket's queue takes, found by filling it from another
    // socket; left empty again.
    int QueueHolds()
    {
        int nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int nHolds = 0;
        const char c = 0;
        for (int i = 0; i < 10000; ++i) {
            if (sendto(nFd, &c, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&m_stAddr),
                       sizeof(m_stAddr)) != 1) {
                break;
            }
            ++nHolds;
        }
        close(nFd);
        char aBuf[16];
        while (recv(m_nFd, aBuf, sizeof(aBuf), 0) >= 0) {}
        return nHolds;
    }
    // Takes every record waiting in the queue, in order.
    void ReadAll(std::vector<Report>* pvOut)
    {
        unsigned char aBuf[4096];
        for (;;) {
            ssize_t n = recv(m_nFd, aBuf, sizeof(aBuf), 0);
            if (n < 0) return;
            IPC_MSG stHead;
            if (n < IPC_MSG_HEADER_SIZE) {
                pvOut->push_back({-1, -1, {}});
                continue;
            }
            memcpy(&stHead, aBuf, IPC_MSG_HEADER_SIZE);
            pvOut->push_back({stHead.id, stHead.param1,
                              std::vector<unsigned char>(aBuf + IPC_MSG_HEADER_SIZE, aBuf + n)});
        }
    }

private:
    int m_nFd = -1;
    sockaddr_un m_stAddr;
};

class ReportOutboxTest : public CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        ASSERT_FALSE(m_dir.Path().empty());
        ASSERT_EQ(0, ipc_set_dir(m_dir.Path().c_str()));
        StartDispatcher();
    }

    // SendMsgToPhone as a reporting handler calls it.
    int32_t Send(const Report& r)
    {
        m_pHandle->ResLock();
        std::vector<unsigned char> v = r.vData;
        int32_t nRet = m_pHandle->SendMsgToPhone(
            r.nId, r.nCallId, 0, v.empty() ? nullptr : v.data(), static_cast<int32_t>(v.size()));
        m_pHandle->ResUnlock();
        return nRet;
    }

    // One base tick, as the heartbeat queues it; true once it has been handled.
    bool Tick()
    {
        m_pHandle->AddMsg(MSG_BASE_TIMER, 0, 0, nullptr, 0);
        return Fence();
    }

    // The phone reads what it has, then one base tick is handled; until nWant records have come
    // or the ticks bring no more. Returns what came.
    std::vector<Report> ReadWithTicks(StalledPhone& oPhone, size_t nWant)
    {
        std::vector<Report> vGot;
        int nIdle = 0;
        for (int i = 0; i < 500 && vGot.size() < nWant && nIdle < 5; ++i) {
            size_t nBefore = vGot.size();
            oPhone.ReadAll(&vGot);
            Tick();
            nIdle = vGot.size() == nBefore ? nIdle + 1 : 0;
        }
        oPhone.ReadAll(&vGot);
        return vGot;
    }

    TempDir m_dir{"tolvane-outbox-test-"};
};

// Regression: when every call ended at once (a timed-out listen wait, a reload), the burst of
// disconnect reports outran the phone's socket queue and about half of them were lost,
// although the phone was reading: its calls stayed open for ever.
TEST_F(ReportOutboxTest, ABurstLargerThanThePhoneQueueArrivesWholeAndInOrderOnceItReads)
{
    StalledPhone oPhone(m_dir.Path());
    ASSERT_TRUE(oPhone.IsOpen());
    const int nHolds = oPhone.QueueHolds();
    ASSERT_GT(nHolds, 0);
    ASSERT_LT(nHolds, CReportOutbox::kCapacity / 2) << "the phone's queue alone takes a burst";

    struct Case {
        const char* pName;
        std::vector<Report> vBurst;
    };
    std::vector<Case> vCases;
    {
        Case c{"every call ends at once", {}};
        for (int i = 0; i < 2 * nHolds; ++i) c.vBurst.push_back(Disconnect(170001 + i));
        vCases.push_back(c);
    }
    {
        // A connect made while disconnects wait must not overtake them, nor a call's
        // disconnect its connect.
        Case c{"pages start and end while earlier reports wait", {}};
        for (int i = 0; i < nHolds + 5; ++i) c.vBurst.push_back(Disconnect(170101 + i));
        for (int i = 0; i < 10; ++i) {
            c.vBurst.push_back(Connect(170201 + i));
            c.vBurst.push_back(Disconnect(170201 + i));
        }
        vCases.push_back(c);
    }
    {
        Case c{"every record of a burst of connects", {}};
        for (int i = 0; i < 2 * nHolds + 1; ++i) c.vBurst.push_back(Connect(170301 + i));
        vCases.push_back(c);
    }
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pName);
        ZuLogCaptureClear();
        for (const Report& r : c.vBurst) {
            SCOPED_TRACE(testing::Message() << r);
            EXPECT_EQ(0, Send(r)) << "a report the phone would take later was refused";
        }
        std::vector<Report> vGot = ReadWithTicks(oPhone, c.vBurst.size());
        EXPECT_EQ(c.vBurst, vGot);
        EXPECT_EQ(0, CountLines(ZU_LOG_LEVEL_ERR, "SendMsgToPhone", "Report 0x*"));
    }
}

// Regression: with the phone stopped while waves of pages came and went, the full outbox
// refused disconnects of calls the phone had been told of (6 "not delivered"), and the phone
// played those calls as ghosts once it resumed. A full outbox now drops what matters least and
// keeps every call's pair consistent; a stopped phone still never makes the reporting thread
// wait or loop: every step answers at once.
TEST_F(ReportOutboxTest, AFullOutboxKeepsEveryCallsPairConsistent)
{
    StalledPhone oPhone(m_dir.Path());
    ASSERT_TRUE(oPhone.IsOpen());
    const int nHolds = oPhone.QueueHolds();
    ASSERT_GE(nHolds, 4);
    ASSERT_LT(nHolds, 100);
    // Calls 1..nHolds are heard: their connects sit in the phone's own queue.
    for (int i = 1; i <= nHolds; ++i) ASSERT_EQ(0, Send(Connect(i)));
    // The outbox: a call over before the phone heard of it (50), then connects up to the bound.
    ASSERT_EQ(0, Send(Connect(50)));
    ASSERT_EQ(0, Send(Disconnect(50)));
    const int nLastConnect = 101 + CReportOutbox::kCapacity - 3;
    for (int i = 101; i <= nLastConnect; ++i) ASSERT_EQ(0, Send(Connect(i)));

    struct Step {
        const char* pName;
        Report stReport;
        int32_t nResult;
    };
    const Step aSteps[] = {
        {"a connect finds the outbox full: refused", Connect(200), -1},
        {"a disconnect whose connect waits: both go", Disconnect(101), 0},
        {"a heard call's disconnect takes the room made", Disconnect(1), 0},
        {"a heard call's disconnect, full again: the waiting pair goes", Disconnect(2), 0},
        {"room for one more", Disconnect(3), 0},
        {"full, no pair waits: the newest connect goes", Disconnect(4), 0},
        {"the disconnect of that connect is not sent either", Disconnect(nLastConnect), 0},
    };
    for (const Step& st : aSteps) {
        SCOPED_TRACE(st.pName);
        EXPECT_EQ(st.nResult, Send(st.stReport));
        ASSERT_TRUE(Tick());
    }

    std::vector<Report> vExpected;
    for (int i = 1; i <= nHolds; ++i) vExpected.push_back(Connect(i));
    for (int i = 102; i < nLastConnect; ++i) vExpected.push_back(Connect(i));
    for (int i = 1; i <= 4; ++i) vExpected.push_back(Disconnect(i));
    std::vector<Report> vGot = ReadWithTicks(oPhone, vExpected.size());
    EXPECT_EQ(vExpected, vGot);
    // Only the refused connect is logged as lost.
    EXPECT_EQ(1, CountLines(ZU_LOG_LEVEL_ERR, "SendMsgToPhone", "Report 0x*"));
    EXPECT_EQ(0, Send(Disconnect(171000)));
    vGot.clear();
    oPhone.ReadAll(&vGot);
    EXPECT_EQ(std::vector<Report>{Disconnect(171000)}, vGot);
}

// Regression: the phone stopped while three waves of 20 pages came and went got 41 connects
// and 35 disconnects, and after it resumed played the calls whose end it never heard, one
// after another, 5 s each. The waves are played as the listen path makes them: a page reports
// its connect with each datagram until one is taken, and only a page whose connect was taken
// reports a disconnect when it ends. Once the phone reads again, every connect it gets is
// followed by its disconnect, no disconnect names a call it was not told of, and the next
// page's connect arrives behind the backlog within the base ticks it takes to drain.
TEST_F(ReportOutboxTest, ThreeWavesWhileThePhoneIsStoppedLeaveNoGhostCall)
{
    StalledPhone oPhone(m_dir.Path());
    ASSERT_TRUE(oPhone.IsOpen());
    const int kChannels = 20;
    const int kDatagramsPerPage = 50;
    // A channel keeps its call id from page to page (until a reload): every wave's page on a
    // channel is reported under the same id.
    std::vector<int32_t> vCallIds;
    for (int c = 0; c < kChannels; ++c) vCallIds.push_back(170001 + c);
    const int32_t nNextCallId = 170001 + kChannels;
    for (int nWave = 0; nWave < 3; ++nWave) {
        std::vector<int32_t> vOpened;
        std::vector<bool> vOpen(kChannels, false);
        for (int d = 0; d < kDatagramsPerPage; ++d) {
            for (int c = 0; c < kChannels; ++c) {
                if (!vOpen[c] && Send(Connect(vCallIds[c])) == 0) {
                    vOpen[c] = true;
                    vOpened.push_back(vCallIds[c]);
                }
            }
            if (d % 10 == 0) {
                ASSERT_TRUE(Tick());
            }
        }
        for (int32_t nCallId : vOpened) {
            EXPECT_EQ(0, Send(Disconnect(nCallId)));
        }
        ASSERT_TRUE(Tick());
    }

    // The phone resumes and reads until the ticks bring nothing more.
    std::vector<Report> vGot = ReadWithTicks(oPhone, 1000);
    std::set<int32_t> sOpen;  // calls the phone was told of and not told ended
    size_t nConnects = 0;
    for (const Report& r : vGot) {
        SCOPED_TRACE(testing::Message() << r);
        if (r.nId == MSG_REPORT_CONNECT) {
            EXPECT_TRUE(sOpen.insert(r.nCallId).second) << "connected while its call was on";
            ++nConnects;
        } else {
            EXPECT_EQ(1u, sOpen.erase(r.nCallId)) << "a disconnect of a call not on";
        }
    }
    EXPECT_TRUE(sOpen.empty()) << "a call the phone heard connected was never ended";
    EXPECT_GT(nConnects, 0u);

    // The first page after the phone resumed: its connect is not queued behind anything.
    EXPECT_EQ(0, Send(Connect(nNextCallId)));
    vGot.clear();
    oPhone.ReadAll(&vGot);
    EXPECT_EQ(std::vector<Report>{Connect(nNextCallId)}, vGot);
}

// Regression guard: reports kept for a phone that then ended must not wait for ever in front
// of everything later (nor be handed to the next phone as news of calls it never saw).
TEST_F(ReportOutboxTest, ReportsKeptForAPhoneThatEndsAreDroppedAndTheNextPhoneGetsOnlyNewOnes)
{
    std::vector<Report> vFirst;
    {
        StalledPhone oPhone(m_dir.Path());
        ASSERT_TRUE(oPhone.IsOpen());
        const int nHolds = oPhone.QueueHolds();
        for (int i = 0; i < nHolds + 5; ++i) ASSERT_EQ(0, Send(Disconnect(170001 + i)));
        oPhone.Close();
    }
    ZuLogCaptureClear();
    // No phone: a report is not kept for nobody.
    EXPECT_EQ(-1, Send(Connect(172000)));
    ASSERT_TRUE(Tick());
    EXPECT_GE(CountLines(ZU_LOG_LEVEL_ERR, "SendMsgToPhone", "Report 0x240002 not delivered*"), 1);

    StalledPhone oNext(m_dir.Path());
    ASSERT_TRUE(oNext.IsOpen());
    EXPECT_EQ(0, Send(Connect(172001)));
    std::vector<Report> vGot = ReadWithTicks(oNext, 2);
    EXPECT_EQ(std::vector<Report>{Connect(172001)}, vGot);
}

}  // namespace
