// A page ended by its sender's stop on the channel's control address (control.N): the 16- and
// 8-byte forms, each sent twice as senders do, what is ignored, and the datagrams exactly as
// the two PBX senders in the field put them on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ControlDatagram.h"
#include "PagingFixture.h"
#include "cfg_store.h"
#include "zulog.h"

namespace {

const char* const kControlGroup = "239.10.0.50";
const int kControlPort = 6061;

// One control datagram: each field 32-bit, network byte order.
Bytes Control(uint32_t nCommand, const char* pGroup = nullptr, uint32_t nPort = 0)
{
    Bytes v;
    auto fnPut = [&v](uint32_t n) {
        for (int nShift = 24; nShift >= 0; nShift -= 8)
            v.push_back(static_cast<uint8_t>(n >> nShift));
    };
    fnPut(1767225600u);  // the seconds stamp: any value
    fnPut(nCommand);
    if (pGroup != nullptr) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        std::sscanf(pGroup, "%u.%u.%u.%u", &a, &b, &c, &d);
        fnPut((a << 24) | (b << 16) | (c << 8) | d);
        fnPut(nPort);
    }
    return v;
}

class ControlStopTest : public PagingFixture {
protected:
    // Channels 0 to 2 (2 keeps the wait awake, so that no time-out ends a call); channel 0 has
    // the control address, and with bShared channel 1 has the same one.
    void StartWithControl(bool bShared = false)
    {
        ConfigureChannels(3);
        const std::string strControl =
            std::string(kControlGroup) + ":" + std::to_string(kControlPort);
        cfg_set_string(CFG_SECTION_MULTICAST, 20, strControl.c_str());
        if (bShared) cfg_set_string(CFG_SECTION_MULTICAST, 16 + 20, strControl.c_str());
        Start();
        StartKeepAwake(2);
    }
    size_t Ignored() { return CountLogStarting("OnListenEventControl", "Control datagram from"); }
};

// The stop ends the call at once with the usual report, and the copy that follows it changes
// nothing. No listen check runs and the wait never times out here: only the stop can end it.
TEST_F(ControlStopTest, AStopFromTheCallsSenderEndsItAtOnceAndItsCopyIsHarmless)
{
    struct Case {
        const char* pName;
        Bytes vStop;
    } cases[] = {
        {"16 bytes", Control(kControlStop, PagingFixture::kChannels[0].pGroup,
                             PagingFixture::kChannels[0].nPort)},
        {"8 bytes on an address of its own", Control(kControlStop)},
    };
    StartWithControl();
    McastSender oSender("127.0.0.2");
    int nSeq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        // A channel keeps its call id from call to call: what counts is what this case adds.
        m_phone.Clear();
        const size_t nEndedBefore = CountLogStarting("OnListenEventControl", "Stop from");
        const int nCallId = OpenTalkingCall(0, oSender, nSeq);
        nSeq += 10;
        ASSERT_GE(nCallId, 0);
        const auto tSent = std::chrono::steady_clock::now();
        ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, c.vStop));
        ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallId, 1, 2000));
        const double dMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tSent)
                .count();
        RecordProperty(std::string("stop_to_disconnect_ms_") + (c.vStop.size() == 16 ? "16" : "8"),
                       std::to_string(dMs));
        std::printf("stop to disconnect (%s): %.3f ms\n", c.pName, dMs);
        ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, c.vStop));
        Fence();
        ChannelState s = State(0);
        EXPECT_EQ(CALL_STATUS_IDLE, s.nStatus);
        EXPECT_EQ(-1, s.nTransSocket);
        EXPECT_FALSE(IsSenderKnown(0, "127.0.0.2"));
        // The copy: still one report, nothing counted as ignored.
        EXPECT_EQ(nEndedBefore + 1, CountLogStarting("OnListenEventControl", "Stop from"));
        EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
        EXPECT_EQ(0u, Ignored());
    }
    // The sender's next page opens a new call at once.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 500, 172)));
    EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, TestPhone::kAnyParam, 1, 2000));
}

// Anyone who reaches the group can send to the control address: only the call's own sender
// may end it, only with a stop for its channel. Each of these is ignored with a warning and
// the call goes on; the real stop still ends it afterwards.
TEST_F(ControlStopTest, ForgedOddAndForeignDatagramsEndNothing)
{
    const char* pGroup = PagingFixture::kChannels[0].pGroup;
    const uint32_t nPort = PagingFixture::kChannels[0].nPort;
    Bytes vTruncated = Control(kControlStop, pGroup, nPort);
    vTruncated.resize(12);
    Bytes vLong = Control(kControlStop, pGroup, nPort);
    vLong.push_back(0);
    struct Case {
        const char* pName;
        const char* pFrom;
        Bytes vData;
    } cases[] = {
        {"a stop from another sender", "127.0.0.3", Control(kControlStop, pGroup, nPort)},
        {"an 8-byte stop from another sender", "127.0.0.3", Control(kControlStop)},
        {"a stop for another group", "127.0.0.2", Control(kControlStop, "239.10.0.2", nPort)},
        {"a stop for another port", "127.0.0.2", Control(kControlStop, pGroup, nPort + 1)},
        {"a port beyond 16 bits", "127.0.0.2", Control(kControlStop, pGroup, nPort + 65536)},
        {"12 bytes", "127.0.0.2", vTruncated},
        {"17 bytes", "127.0.0.2", vLong},
        {"4 bytes", "127.0.0.2", Bytes{0, 0, 0, 7}},
        {"command 8", "127.0.0.2", Control(8, pGroup, nPort)},
    };
    StartWithControl();
    McastSender oSender("127.0.0.2");
    McastSender oForger("127.0.0.3");
    const int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_GE(nCallId, 0);
    size_t nIgnored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        McastSender& oFrom = std::string(c.pFrom) == "127.0.0.2" ? oSender : oForger;
        ASSERT_TRUE(oFrom.Send(kControlGroup, kControlPort, c.vData));
        ++nIgnored;
        // The warning has a budget of a few lines a second: pace the cases under it.
        EXPECT_TRUE(WaitUntil([&] { return Ignored() >= nIgnored; }, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(220));
        EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
        EXPECT_GE(State(0).nTransSocket, 0);
    }
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT));
    // A start changes nothing, and is no fault.
    ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, Control(kControlStart, pGroup, nPort)));
    ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, Control(kControlStop, pGroup, nPort)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallId, 1, 2000));
    EXPECT_EQ(nIgnored, Ignored());
}

// On a control address two channels share, the 8-byte stop names neither and ends nothing; the
// 16-byte form ends the one channel it names, and the other channel, which receives it too,
// neither ends its call nor counts the datagram.
TEST_F(ControlStopTest, OnASharedControlAddressOnlyTheNamingFormEndsACall)
{
    StartWithControl(true);
    McastSender oSenderA("127.0.0.2");
    McastSender oSenderB("127.0.0.3");
    const int nCallA = OpenTalkingCall(0, oSenderA);
    const int nCallB = OpenTalkingCall(1, oSenderB);
    ASSERT_GE(nCallA, 0);
    ASSERT_GE(nCallB, 0);
    ASSERT_TRUE(oSenderB.Send(kControlGroup, kControlPort, Control(kControlStop)));
    // Each channel's socket receives it, and each ignores it.
    EXPECT_TRUE(WaitUntil([&] { return Ignored() >= 2; }, 2000));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT));
    ASSERT_TRUE(oSenderB.Send(kControlGroup, kControlPort,
                              Control(kControlStop, PagingFixture::kChannels[1].pGroup,
                                      PagingFixture::kChannels[1].nPort)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallB, 1, 2000));
    Fence();
    EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallA));
    EXPECT_EQ(2u, Ignored());
}

// Regression guard: a pass takes one datagram per channel, so when the loop has fallen behind,
// the page's last datagrams are still queued when its stop is ready. Taken at once, the stop
// ended the call and the datagrams behind it opened a second call, reported to the phone as a
// new page. The stop now waits until the channel's queue is empty.
TEST_F(ControlStopTest, AStopWaitsBehindThePagesQueuedDatagrams)
{
    StartWithControl();
    McastSender oSender("127.0.0.2");
    const int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_GE(nCallId, 0);
    // The listen loop cannot take anything while the resource lock is held here.
    WithModel([&](CModelCall*) {
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(oSender.Send(PagingFixture::kChannels[0].pGroup,
                                     PagingFixture::kChannels[0].nPort, MakeRtp(8, 100 + i, 172)));
        }
        ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort,
                                 Control(kControlStop, PagingFixture::kChannels[0].pGroup,
                                         PagingFixture::kChannels[0].nPort)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallId, 1, 2000));
    Fence();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, nCallId));
    EXPECT_EQ(CALL_STATUS_IDLE, State(0).nStatus);
}

// The control sockets follow the configuration: a reload that adds control.0 makes the stop
// work, one that takes it away closes the socket (no descriptor is left behind) and a stop then
// ends nothing; the page then ends by silence as before.
TEST_F(ControlStopTest, AReloadOpensAndClosesTheControlSocket)
{
    ConfigureChannels(3);
    Start();
    StartKeepAwake(2);
    EXPECT_EQ(0, BoundTo(kControlPort));
    const std::string strControl = std::string(kControlGroup) + ":" + std::to_string(kControlPort);
    cfg_set_string(CFG_SECTION_MULTICAST, 20, strControl.c_str());
    Reload();
    EXPECT_EQ(1, BoundTo(kControlPort));
    McastSender oSender("127.0.0.2");
    const int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_GE(nCallId, 0);
    const Bytes vStop = Control(kControlStop, PagingFixture::kChannels[0].pGroup,
                                PagingFixture::kChannels[0].nPort);
    ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, vStop));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallId, 1, 2000));

    cfg_unset(CFG_SECTION_MULTICAST, 20);
    Reload();
    EXPECT_EQ(0, BoundTo(kControlPort));
    m_phone.Clear();
    ASSERT_GE(OpenTalkingCall(0, oSender, 50), 0);
    ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, vStop));
    Fence();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CALL_STATUS_TALKING, State(0).nStatus);
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT));
}

// The control datagrams byte for byte as the two PBX senders put them on the wire (from their
// public descriptions; neither is packaged here): one sends 16 bytes {seconds, 6 or 7, group,
// port} twice at the start and twice at the end; the other ends with an 8-byte {seconds, 7},
// twice. Either ends the call at its first stop, and the page after it opens a new call.
TEST_F(ControlStopTest, StopsAsThePbxSendersWriteThemEndTheCall)
{
    // Channel 0 is 239.10.0.1:5001 = ef 0a 00 01, 0x1389.
    const Bytes vStart16 = {0x69, 0x55, 0xb9, 0x80, 0, 0, 0,    6,
                            0xef, 0x0a, 0x00, 0x01, 0, 0, 0x13, 0x89};
    const Bytes vStop16 = {0x69, 0x55, 0xb9, 0x8e, 0, 0, 0,    7,
                           0xef, 0x0a, 0x00, 0x01, 0, 0, 0x13, 0x89};
    const Bytes vStop8 = {0x69, 0x55, 0xb9, 0x8e, 0, 0, 0, 7};
    struct Case {
        const char* pSender;
        const Bytes* pStop;
    } cases[] = {{"16-byte sender", &vStop16}, {"8-byte stop", &vStop8}};
    StartWithControl();
    McastSender oSender("127.0.0.2");
    int nSeq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pSender);
        m_phone.Clear();
        ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, vStart16));
        ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, vStart16));
        const int nCallId = OpenTalkingCall(0, oSender, nSeq);
        nSeq += 10;
        ASSERT_GE(nCallId, 0);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(0, nSeq++, 172)));
        ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, *c.pStop));
        ASSERT_TRUE(oSender.Send(kControlGroup, kControlPort, *c.pStop));
        ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, nCallId, 1, 2000));
        Fence();
        EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
        EXPECT_EQ(CALL_STATUS_IDLE, State(0).nStatus);
    }
    EXPECT_EQ(0u, Ignored());
}

}  // namespace
