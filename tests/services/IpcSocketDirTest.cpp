// The socket directory of the IPC transport: private to its user, stale sockets of dead
// processes replaced or removed, ids of live processes left alone.
#include "ipc.h"
#include "ipc_host.h"
#include "zulog_capture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "IpcPeer.h"
#include "IpcSocketFixture.h"
#include "IpcTestUtil.h"

// Exercises the IPC calls on real socket files in a temporary directory, judging them by return
// codes, by the "<id>.sock" files left behind and by captured error lines. The fixture tests
// choose the directory before they register ids, because a change is refused while ids are
// registered; TearDown unregisters them. A live owner of an id is played by the forked IpcPeer, a
// dead one by a bound socket closed without unlink. The last test runs without the fixture and
// calls only ipc_default_dir, so it puts XDG_RUNTIME_DIR back itself.
TEST_F(IpcSocket, StaleSocketsAreSkippedReplacedAndUnlinkedByBroadcasts)
{
    // A socket file whose owner is gone: bound, then closed without unlink.
    auto MakeStale = [this](int nId) {
        int nFd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr;
        memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", Sock(nId).c_str());
        int nRc = bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        // Closing a bound AF_UNIX socket leaves its file in place, so a later send to that name
        // finds the file but no receiver.
        close(nFd);
        return nRc;
    };
    // Id 4 is taken over by the registration, 1 gets a direct send first, and 9 meets only the
    // broadcast.
    ASSERT_EQ(MakeStale(1), 0);
    ASSERT_EQ(MakeStale(4), 0);
    ASSERT_EQ(MakeStale(9), 0);
    IpcInbox inbox;
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0) << "a stale socket is replaced";
    EXPECT_EQ(ipc_send(1, 2, 0, 0, nullptr, 0), -1);
    // A bound of 0 ms asks for the state right now instead of waiting for a change.
    EXPECT_TRUE(WaitForPath(Sock(1), true, 0)) << "a direct send leaves the stale file";
    EXPECT_EQ(ipc_broadcast(2, 0, 0, nullptr, 0), 0);
    EXPECT_FALSE(WaitForPath(Sock(1), true, 0)) << "a broadcast unlinks stale files";
    EXPECT_FALSE(WaitForPath(Sock(9), true, 0));
    ASSERT_EQ(inbox.WaitFor(1), 1u) << "and still reaches the live socket";
    EXPECT_TRUE(ErrorLines(0).empty());
}

TEST_F(IpcSocket, IdHeldByALiveProcessIsNotTaken)
{
    IpcPeer peer;
    // Start returns only once 4.sock exists, so the refusal below does not depend on timing.
    ASSERT_TRUE(peer.Start(m_dir.Path(), 4));
    IpcInbox inbox;
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    EXPECT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), -1);
    std::vector<std::string> vErr = ErrorLines(1);
    ASSERT_EQ(vErr.size(), 1u);
    EXPECT_EQ(Text(vErr[0]), "IPC id 4 is in use by another process (" + Sock(4) + ")");
    // The refusal leaves the service usable: the same inbox registers under a free id.
    ASSERT_EQ(ipc_register(5, IpcInbox::Receive, &inbox), 0);
    EXPECT_EQ(ipc_unregister(), 0);
    EXPECT_FALSE(WaitForPath(Sock(5), true, 0)) << "unregister removes our sockets";
    EXPECT_TRUE(WaitForPath(Sock(4), true, 0)) << "and leaves the other process's";
    EXPECT_EQ(peer.Stop(5), 0);
}

TEST_F(IpcSocket, DirectoryMustBeOursAndPrivate)
{
    // A directory the service makes is 0700 whatever the umask (a strict one once made it
    // 0500, which the service then refused as its own).
    std::string strNew = m_dir.Path() + "/made";
    // 0277 masks the owner's write bit: mkdir with 0700 alone would give 0700 & ~0277 = 0500.
    mode_t nOldMask = umask(0277);
    int nRc = ipc_set_dir(strNew.c_str());
    // Restored before the assertion, which leaves the test on failure; the umask is process-wide
    // and also shapes the file made below.
    umask(nOldMask);
    ASSERT_EQ(nRc, 0);
    struct stat st;
    ASSERT_EQ(lstat(strNew.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::string strOpen = m_dir.Path() + "/open";
    ASSERT_EQ(mkdir(strOpen.c_str(), 0700), 0);
    // chmod ignores the umask, so the mode is exactly the 0755 that the log line must show.
    ASSERT_EQ(chmod(strOpen.c_str(), 0755), 0);
    std::string strLink = m_dir.Path() + "/link";
    // The link's target is the directory accepted above, so only the link itself can be the reason
    // for the refusal.
    ASSERT_EQ(symlink(strNew.c_str(), strLink.c_str()), 0);
    std::string strFile = m_dir.Path() + "/file";
    // fopen creates with 0666 less the umask, so the 0644 expected below goes with a umask of 022.
    fclose(fopen(strFile.c_str(), "w"));
    struct Case {
        std::string strDir;
        // A printf format that takes the effective uid; nullptr where only the refusal and its
        // single log line are checked. Those two rows have a missing parent directory and a name
        // of 120 characters, longer than the 108 bytes of sun_path on Linux.
        const char* pszWhy;
    } aCases[] = {
        {strOpen, "(is a directory, uid %d, mode 0755)"},
        {strLink, "(is not a directory, uid %d, mode 0777)"},
        {strFile, "(is not a directory, uid %d, mode 0644)"},
        {m_dir.Path() + "/no/such", nullptr},
        {std::string(120, 'd'), nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strDir);
        // Without this the second case would find two error lines and fail the count of one.
        ZuLogCaptureClear();
        EXPECT_EQ(ipc_set_dir(c.strDir.c_str()), -1);
        std::vector<std::string> vErr = ErrorLines(1);
        ASSERT_EQ(vErr.size(), 1u);
        if (c.pszWhy != nullptr) {
            char szWhy[128];
            snprintf(szWhy, sizeof(szWhy), c.pszWhy, static_cast<int>(geteuid()));
            EXPECT_EQ(Text(vErr[0]), "Refused IPC directory " + c.strDir +
                                         ": must be a directory owned by uid " +
                                         std::to_string(geteuid()) + " with mode 0700 " + szWhy);
        }
    }
    EXPECT_EQ(std::string(ipc_get_dir()), strNew) << "a refused directory changes nothing";
    // Only a privileged process can give a directory away. Its mode stays 0700, which leaves the
    // owner as the sole reason to refuse it.
    if (geteuid() == 0) {
        std::string strOther = m_dir.Path() + "/other";
        ASSERT_EQ(mkdir(strOther.c_str(), 0700), 0);
        ASSERT_EQ(chown(strOther.c_str(), 65534, 65534), 0);
        EXPECT_EQ(ipc_set_dir(strOther.c_str()), -1) << "owned by another uid";
    }
    IpcInbox inbox;
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0);
    // The fixture's directory was made by this user with mode 0700, so the registered id is what
    // stands in the way.
    EXPECT_EQ(ipc_set_dir(m_dir.Path().c_str()), -1) << "not while ids are registered";
}

TEST_F(IpcSocket, DefaultDirectoryFollowsTheRuntimeDirectory)
{
    std::string strRuntime = m_dir.Path();
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1), 0);
    // nullptr selects the default directory, which is also created; pointing the variable at the
    // temporary directory keeps that inside the test's own tree.
    ASSERT_EQ(ipc_set_dir(nullptr), 0);
    EXPECT_EQ(std::string(ipc_get_dir()), strRuntime + "/tolvane");
    struct stat st;
    ASSERT_EQ(lstat((strRuntime + "/tolvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Regression: without XDG_RUNTIME_DIR the default was /tmp/tolvane-<uid> even for root, a name
// that any user can take first (the daemon then refuses to start). Root now defaults to
// /run/tolvane; /tmp is the last choice.
TEST(IpcDefaultDir, PrefersTheRuntimeDirectoryThenRunForRootThenTmp)
{
    const char* pszSaved = getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards pszSaved only tells
    // unset from empty.
    const std::string strSaved = pszSaved != nullptr ? pszSaved : "";
    // Expected for the relative, empty and unset rows alike: only an absolute runtime directory
    // counts. Uid 1000 gets /tmp/tolvane-1000.
    const std::string strNoRuntime =
        geteuid() == 0 ? std::string("/run/tolvane") : "/tmp/tolvane-" + std::to_string(geteuid());
    struct Case {
        const char* pszRuntime;  // nullptr: unset
        std::string strDir;
    } aCases[] = {
        {"/run/user/1000", "/run/user/1000/tolvane"},
        {"relative/dir", strNoRuntime},
        {"", strNoRuntime},
        {nullptr, strNoRuntime},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszRuntime != nullptr ? c.pszRuntime : "(unset)");
        if (c.pszRuntime != nullptr) {
            setenv("XDG_RUNTIME_DIR", c.pszRuntime, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        char szDir[256];
        ASSERT_EQ(ipc_default_dir(szDir, sizeof(szDir)), 0);
        EXPECT_EQ(std::string(szDir), c.strDir);
        // Even the shortest expected name, /run/tolvane, needs 13 bytes with its NUL, so 8 are too
        // few in each row.
        char szSmall[8];
        EXPECT_EQ(ipc_default_dir(szSmall, sizeof(szSmall)), -1) << "a name that does not fit";
    }
    if (pszSaved != nullptr) {
        setenv("XDG_RUNTIME_DIR", strSaved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}
