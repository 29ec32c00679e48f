// System calls and allocations failing at each call site in turn, during the start of the
// service, a reload and the relay of a page. For each operation and kind of call the sweep
// fails the 1st, 2nd, ... call of that kind made during the operation, until the operation
// makes no more such calls. After every injected fault: nothing crashed, the failure was logged
// with the line the behaviour names, no socket is left open that should not be, and once the
// faults stop (and, for a listen socket that could not be opened, at the next configuration
// change) the next page is served end to end.
//
// The library's singletons (model, socket handle, adapter) are created before a sweep by one
// full start and stop: their creation happens once per process, and a failure there is outside
// what a sweep over repeated operations can reach.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "FaultInjector.h"
#include "HardeningFixture.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

enum Operation { kStart, kReload, kRelay };

struct SiteLine {
    const char* pTag;
    const char* pStart;  // the text after the prefix begins with this
};

// The lines that name a failure of each kind of call, wherever the library makes it.
std::vector<SiteLine> LinesFor(FaultKind eKind)
{
    switch (eKind) {
        case kFaultSocket:
            return {{"StartListen", "Create socket failed"},
                    {"StartTrans", "Create socket failed"}};
        case kFaultBind: return {{"StartListen", "Bind failed"}};
        case kFaultSetsockopt:
            return {{"SetPortReused", "Set reused failed"},
                    {"StartListen", "Clear multicast all failed"},
                    {"SetLoop", "setsockopt failed, ret -1"},
                    {"JoinMuticast", "setsockopt failed, ret -1"},
                    {"ExitMuticast", "setsockopt failed, ret -1"},
                    {"SetRecvBuffer", "Receive buffer of "}};
        case kFaultRecvfrom: return {{"RecvListenData", "recv failed"}};
        case kFaultSendto: return {{"SendTransData", "Send failed"}};
        case kFaultClose:
            return {{"CloseListen", "Close socket failed"}, {"CloseTrans", "Close socket failed"}};
        case kFaultThread:
            return {{"Run", "Create MsgHandle Thread failed"},
                    {"Run", "Create ListenHandle Thread failed"}};
        default: return {};  // several allocation sites drop silently (a queued message, a timer)
    }
}

struct SweepParam {
    Operation eOp;
    FaultKind eKind;
};

void PrintTo(const SweepParam& p, std::ostream* pOut)
{
    static const char* const apOps[] = {"start", "reload", "relay"};
    *pOut << apOps[p.eOp] << "/" << FaultKindName(p.eKind);
}

std::string ParamName(const testing::TestParamInfo<SweepParam>& info)
{
    static const char* const apOps[] = {"Start", "Reload", "Relay"};
    return std::string(apOps[info.param.eOp]) + "_" + FaultKindName(info.param.eKind);
}

const int kMaxFailAt = 60;

class FaultSweepTest : public HardeningFixture, public testing::WithParamInterface<SweepParam> {
protected:
    void SetUp() override
    {
        HardeningFixture::SetUp();
        FaultExemptThisThread();
        SetIpcHandle(FaultExemptIpcHandle);
        m_phone.SetAutoRead(true);
        // Create the singletons with one whole start and stop.
        ConfigureChannels(1);
        ASSERT_EQ(0, StartService());
        StopService();
        m_nBaseSockets = CountSockets();
    }
    void TearDown() override
    {
        FaultDisarm();
        HardeningFixture::TearDown();
    }

    // After a fault: at least one line that names the failure of this kind of call.
    void ExpectSiteLine(FaultKind eKind)
    {
        std::vector<SiteLine> vLines = LinesFor(eKind);
        if (vLines.empty()) return;
        size_t n = 0;
        for (const SiteLine& l : vLines) n += CountLogStarting(l.pTag, l.pStart);
        EXPECT_GE(n, 1u) << "no line names the failed " << FaultKindName(eKind);
    }

    // One iteration of each operation. Returns true when a fault was injected.
    bool StartOnce(FaultKind eKind, int nFailAt);
    bool ReloadOnce(FaultKind eKind, int nFailAt, bool bToB);
    bool RelayOnce(FaultKind eKind, int nFailAt);

    int m_nBaseSockets = 0;
};

bool FaultSweepTest::StartOnce(FaultKind eKind, int nFailAt)
{
    ConfigureChannels(1);
    FaultArm(eKind, nFailAt);
    int nRun = StartService();
    FaultDisarm();
    bool bInjected = FaultInjected() > 0;
    if (bInjected) ExpectSiteLine(eKind);
    if (nRun != 0) {
        // A start that failed is stopped and started again.
        EXPECT_EQ(0, TolvaneStop());
        EXPECT_EQ(0, StartService());
    }
    if (State(0).nSocket < 0) Reload();  // the entry is tried again at the next change
    EXPECT_GE(State(0).nSocket, 0);
    ServePage(0);
    EndCalls();
    EXPECT_EQ(m_nBaseSockets + 1, CountSockets());
    StopService();
    EXPECT_EQ(m_nBaseSockets, CountSockets());
    return bInjected;
}

// Switches between A (channels 0 and 1) and B (channels 0 and 2): the switch closes the listen
// socket of the entry that goes and opens one for the entry that comes.
bool FaultSweepTest::ReloadOnce(FaultKind eKind, int nFailAt, bool bToB)
{
    const TestChannel& stSecond = kChannels[bToB ? 2 : 1];
    Configure({kChannels[0].Entry(), stSecond.Entry()});
    FaultArm(eKind, nFailAt);
    Reload();
    FaultDisarm();
    bool bInjected = FaultInjected() > 0;
    if (bInjected) ExpectSiteLine(eKind);
    Reload();
    EXPECT_GE(State(0).nSocket, 0);
    EXPECT_GE(State(1).nSocket, 0);
    EXPECT_EQ(m_nBaseSockets + 2, CountSockets());
    ServePage(1, stSecond);
    EndCalls();
    EXPECT_EQ(m_nBaseSockets + 2, CountSockets());
    return bInjected;
}

// A page on channel 0: opened, read by the phone, five datagrams relayed, ended by a reload.
// Whatever reaches the loopback port must be byte for byte one of the datagrams sent.
bool FaultSweepTest::RelayOnce(FaultKind eKind, int nFailAt)
{
    std::unique_ptr<McastSender> pSender = NewSender();
    LoopbackSink oSink;
    EXPECT_TRUE(oSink.Open(State(0).nTransPort));
    const int nSockets = CountSockets();  // the two listen sockets and the test's own
    std::vector<Bytes> vSent;
    FaultArm(eKind, nFailAt);
    for (int nSeq = 1; nSeq <= 6; ++nSeq) {
        vSent.push_back(MakeRtp(8, nSeq, 172));
        pSender->Send(kChannels[0].pGroup, kChannels[0].nPort, vSent.back());
        if (nSeq == 1) {
            // A failed open drops the datagram; the next one opens the call.
            WaitUntil([&] { return State(0).nStatus == CALL_STATUS_TALKING; }, 500);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    EndCalls();
    FaultDisarm();
    bool bInjected = FaultInjected() > 0;
    if (bInjected) ExpectSiteLine(eKind);
    Bytes vGot;
    int nRelayed = 0;
    while (oSink.Recv(&vGot, 100)) {
        ++nRelayed;
        bool bKnown = false;
        for (const Bytes& v : vSent) bKnown = bKnown || v == vGot;
        EXPECT_TRUE(bKnown) << "a relayed datagram differs from every one sent";
    }
    if (!bInjected) {
        // Five, or six when the channel was still CALL_STATUS_TALKING from the previous page.
        EXPECT_GE(nRelayed, 5);
    } else {
        // An entry whose node could not be built at the reload that ended the page is missing
        // until the next configuration change, like an entry whose socket could not be opened.
        Reload();
    }
    EXPECT_EQ(nSockets, CountSockets());
    ServePage(0);
    EndCalls();
    EXPECT_EQ(nSockets, CountSockets());
    return bInjected;
}

TEST_P(FaultSweepTest, EveryCallSiteFailsInTurn)
{
    const SweepParam p = GetParam();
    if (p.eOp != kStart) {
        ConfigureChannels(2);
        ASSERT_EQ(0, StartService());
    }
    int nInjected = 0;
    for (int nFailAt = 1; nFailAt <= kMaxFailAt; ++nFailAt) {
        SCOPED_TRACE("failing call " + std::to_string(nFailAt) + " of " + FaultKindName(p.eKind));
        ZuLogCaptureClear();
        bool bInjected = false;
        if (p.eOp == kStart) {
            bInjected = StartOnce(p.eKind, nFailAt);
        } else if (p.eOp == kReload) {
            bInjected = ReloadOnce(p.eKind, nFailAt, nFailAt % 2 == 1);
        } else {
            bInjected = RelayOnce(p.eKind, nFailAt);
        }
        if (HasFatalFailure() || !bInjected) break;
        ++nInjected;
        ASSERT_LT(nFailAt, kMaxFailAt) << "the sweep did not end";
    }
    // The figure for docs/hardening.md.
    std::printf("faults injected: %s %d\n", ParamName({GetParam(), 0}).c_str(), nInjected);
    RecordProperty("faults_injected", nInjected);
    EXPECT_GE(nInjected, 1) << "the operation made no call of this kind";
}

class HandleAllocTest : public FaultSweepTest {};

// Regression: when the resource lock, the message lock or the event of a new handle could not be
// allocated, the handle ran anyway: both worker threads worked on the model with no lock between
// them (or the MsgHandle thread spun without its event). Such a start must fail, and the next
// one succeed.
TEST_F(HandleAllocTest, StartFailsWhenTheHandleCannotHaveItsLocks)
{
    ConfigureChannels(1);
    // Allocation 1 is the handle itself; 2, 3 and 4 its resource lock, message lock and event.
    for (int nFailAt = 1; nFailAt <= 4; ++nFailAt) {
        SCOPED_TRACE("allocation " + std::to_string(nFailAt));
        FaultArm(kFaultAlloc, nFailAt);
        EXPECT_EQ(-1, TolvaneRun());
        FaultDisarm();
        EXPECT_EQ(1, FaultInjected());
    }
    ASSERT_EQ(0, StartService());
    ServePage(0);
}

INSTANTIATE_TEST_SUITE_P(
    Hardening, FaultSweepTest,
    testing::Values(SweepParam{kStart, kFaultThread}, SweepParam{kStart, kFaultAlloc},
                    SweepParam{kStart, kFaultSocket}, SweepParam{kStart, kFaultBind},
                    SweepParam{kStart, kFaultSetsockopt}, SweepParam{kReload, kFaultSocket},
                    SweepParam{kReload, kFaultBind}, SweepParam{kReload, kFaultSetsockopt},
                    SweepParam{kReload, kFaultClose}, SweepParam{kReload, kFaultAlloc},
                    SweepParam{kRelay, kFaultSocket}, SweepParam{kRelay, kFaultRecvfrom},
                    SweepParam{kRelay, kFaultSendto}, SweepParam{kRelay, kFaultClose},
                    SweepParam{kRelay, kFaultAlloc}),
    ParamName);

}  // namespace
