// The listen wait: failures of the wait that say nothing about the streams (a signal, a socket
// closed by a reload just before the wait) end no call. select is wrapped in this binary
// (SelectHook.h), so that the failure comes exactly at the wait the test picks.
#include <errno.h>

#include <gtest/gtest.h>

#include <atomic>

#include "PagingFixture.h"
#include "SelectHook.h"
#include "cfg.h"

namespace {

const int kWaitMs = 5000;

int InterruptedWait(int, fd_set*, fd_set*, fd_set*, struct timeval*)
{
    errno = EINTR;
    return -1;
}

// What the real wait gave after the reload that the hook ran.
std::atomic<int> g_nRaceResult{0};
std::atomic<int> g_nRaceErrno{0};

// The reload of the race: it runs where the listen loop has released the resource lock and is
// about to wait, with the read set already built.
int WaitAfterReload(int nFds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept,
                    struct timeval* pTimeout)
{
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    pHandle->ResLock();
    pHandle->OnConfigChanged(CFG_SECTION_MULTICAST);
    pHandle->ResUnlock();
    errno = 0;
    int nResult = __real_select(nFds, pRead, pWrite, pExcept, pTimeout);
    g_nRaceErrno.store(errno);
    g_nRaceResult.store(nResult);
    return nResult;
}

class ListenWaitTest : public PagingFixture {};

// Regression: an EINTR from the listen wait was handled as a wait error, so a signal reaching
// the ListenHandle thread ran the error handler, which ends every call: the relay socket was
// closed, the disconnect reported and the page cut off.
TEST_F(ListenWaitTest, ASignalDuringTheWaitEndsNoCall)
{
    ConfigureChannels(3);
    Start();
    StartKeepAwake(2);
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(0).nTransPort));
    McastSender oSender("127.0.0.2");
    const int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_NE(-1, nCallId);

    const int nListen = State(0).nSocket;
    SelectHookArm(nListen, &InterruptedWait, nListen);
    ASSERT_TRUE(WaitUntil([] { return SelectHookFired() && SelectHookCallsAfter() > 0; }, kWaitMs));

    ChannelState stState = State(0);
    EXPECT_GE(stState.nTransSocket, 0);
    EXPECT_EQ(CALL_STATUS_TALKING, stState.nStatus);
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_DISCONNECT, nCallId));
    const Bytes vData = MakeRtp(8, 2, 172);
    ASSERT_TRUE(SendHandled(oSender, 0, vData));
    Bytes vGot;
    ASSERT_TRUE(oSink.Recv(&vGot, kWaitMs));
    EXPECT_EQ(vData, vGot);
}

// Regression: a reload that closed a listen socket after the listen loop had released the
// resource lock and before it entered select made the wait fail with EBADF, and the error
// handler then ended every call: a channel the reload had kept lost the call status and the
// source list the reload carried over, so its sender's next datagram was reported as a new
// call although the phone had hung up nothing.
TEST_F(ListenWaitTest, AReloadClosingAWaitedSocketJustBeforeTheWaitEndsNoCall)
{
    ConfigureChannels(3);
    Start();
    StartKeepAwake(2);
    McastSender oSender("127.0.0.2");
    int nCallId = OpenTalkingCall(0, oSender);
    ASSERT_NE(-1, nCallId);
    // A hung-up call: the reload carries its status and sender over (it closes no relay socket
    // there), and only the error handler would reset them.
    Command(MSG_HANGUP_CALL, nCallId);
    ASSERT_EQ(CALL_STATUS_FINISHED, State(0).nStatus);

    // The reload keeps channels 0 and 2 and removes channel 1, whose socket the wait names.
    Configure({kChannels[0].Entry(), kChannels[2].Entry()});
    SelectHookArm(State(1).nSocket, &WaitAfterReload, State(0).nSocket);
    ASSERT_TRUE(WaitUntil([] { return SelectHookFired() && SelectHookCallsAfter() > 0; }, kWaitMs));
    ASSERT_EQ(-1, g_nRaceResult.load());
    ASSERT_EQ(EBADF, g_nRaceErrno.load());

    ChannelState stState = State(0);
    EXPECT_EQ(2, ListLength());
    EXPECT_EQ(CALL_STATUS_FINISHED, stState.nStatus);
    EXPECT_TRUE(IsSenderKnown(0, oSender.Addr()));
    // A known sender on a channel that is not idle and has no relay socket is dropped.
    ASSERT_TRUE(SendHandled(oSender, 0, MakeRtp(8, 2, 172)));
    EXPECT_EQ(0u, m_phone.Count(MSG_REPORT_CONNECT, stState.nCallId));
}

}  // namespace
