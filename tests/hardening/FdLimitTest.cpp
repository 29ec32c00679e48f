// Descriptors of 1024 and more: the listen loop waits with select, whose set holds 0 to 1023.
// Every descriptor below 1100 is taken before the service starts, so that its sockets land
// beyond the set. Built with _FORTIFY_SOURCE=2 in the normal build, an FD_SET or FD_ISSET of
// such a descriptor would end the process here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "HardeningFixture.h"
#include "zulog.h"

namespace {

const int kFillUpTo = 1100;

class FdLimitTest : public HardeningFixture {
protected:
    void SetUp() override
    {
        HardeningFixture::SetUp();
        // The handle makes its own descriptors (the listen loop's wake pipe) when it is created;
        // as on a phone, that comes before any channel's socket, so it is done before the fill.
        if (m_bHandleFirst) {
            ASSERT_NE(nullptr, CTolvaneHandle::GetInstance());
        }
        struct rlimit stLimit;
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &stLimit));
        if (stLimit.rlim_max != RLIM_INFINITY && stLimit.rlim_max < 2048) {
            GTEST_SKIP() << "the hard descriptor limit " << stLimit.rlim_max << " is below 2048";
        }
        if (stLimit.rlim_cur == RLIM_INFINITY || stLimit.rlim_cur < 2048) {
            stLimit.rlim_cur = 2048;
            ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &stLimit));
        }
        for (;;) {
            int nFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(nFd, 0);
            m_vFill.push_back(nFd);
            if (nFd >= kFillUpTo) break;
        }
    }
    void TearDown() override
    {
        HardeningFixture::TearDown();
        for (int nFd : m_vFill) close(nFd);
    }
    // Frees descriptor nFd (one of the filling ones) for the service.
    void Free(int nFd)
    {
        for (int& n : m_vFill) {
            if (n == nFd) {
                close(n);
                n = -1;
            }
        }
    }
    std::vector<int> m_vFill;
    bool m_bHandleFirst = true;
};

class FdLimitLateHandleTest : public FdLimitTest {
protected:
    FdLimitLateHandleTest() { m_bHandleFirst = false; }
};

TEST_F(FdLimitTest, ListenSocketBeyondTheSetIsRefusedAndTheServiceKeepsWorking)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__OPTIMIZE__)
    EXPECT_GE(_FORTIFY_SOURCE, 2) << "the normal build is meant to be fortified";
#endif
    // One free descriptor below the limit: the first channel gets it; the second one, whose
    // listen socket could only lie beyond the set, is not opened at all, and the load says so.
    // (The adapter's own refusal of such a socket has its test with the adapter.)
    Free(1000);
    m_phone.SetAutoRead(true);
    ConfigureChannels(2);
    Start();
    EXPECT_EQ(1000, State(0).nSocket);
    EXPECT_EQ(-1, State(1).nSocket);
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_WARN, "OnConfigChanged",
                           "1 of 2 channels can be served: raise the descriptor limit"));
    // Nothing beyond the set was opened and kept: the next descriptor is the first one above.
    int nNext = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(kFillUpTo + 1, nNext);
    close(nNext);

    // Channel 0 serves a page; its relay socket is beyond the set, which a send does not mind.
    ServePage(0);
    EXPECT_GT(State(0).nTransSocket, 1023);

    // Once descriptors below the limit are free again, a reload opens channel 1 too.
    for (int nFd = 500; nFd < 510; ++nFd) Free(nFd);
    Reload();
    EXPECT_GE(State(1).nSocket, 500);
    EXPECT_LT(State(1).nSocket, 1024);
    ServePage(1);
}

}  // namespace

namespace {

// A handle created once every descriptor below 1100 is taken cannot put its wake pipe into a
// select set. It must give the pipe up (closed again, logged) and serve pages without it; the
// listen loop then notices a new set of sockets at its next pass instead of at once.
TEST_F(FdLimitLateHandleTest, WakePipeBeyondTheSetIsGivenUpAndPagesAreStillServed)
{
    m_phone.SetAutoRead(true);
    ConfigureChannels(1);
    Start();
    EXPECT_EQ(1u, CountLogStarting("CListenWake", "Wake pipe "));
    EXPECT_EQ(-1, State(0).nSocket);
    // Both ends of the pipe and the refused listen socket were closed again.
    int nNext = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(kFillUpTo + 1, nNext);
    close(nNext);

    for (int nFd = 500; nFd < 510; ++nFd) Free(nFd);
    Reload();
    EXPECT_GE(State(0).nSocket, 500);
    ServePage(0);
}

}  // namespace
