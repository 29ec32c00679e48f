// A record sent to the daemon's IPC socket by a process of another uid is refused. Needs a
// second uid, so it runs under netns-root-run.sh; without one it skips.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "RawIpc.h"
#include "tolvane/tolvane.h"

namespace {

const uid_t OTHER_UID = 65534;  // nobody
// An id of the phone-command group that the library ignores, so that the record is harmless
// if it gets through, and visible in the library's debug line for every accepted record.
const int PROBE_ID = 0x250077;

enum { CHILD_SENT = 0, CHILD_NO_SOCKET = 2, CHILD_NO_UID = 3, CHILD_NOT_SENT = 4 };

// Connects to the socket as this uid, becomes OTHER_UID, then sends: the credentials that the
// kernel attaches are those at the time of the send. Only async-signal-safe calls after fork.
int SendAsOtherUid(const std::string& strSocket, const std::vector<uint8_t>& record)
{
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, strSocket.c_str(), strSocket.size());
    const pid_t nPid = fork();
    if (nPid == 0) {
        const int nFd = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (nFd < 0 || connect(nFd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
            _exit(CHILD_NO_SOCKET);
        }
        if (setgid(OTHER_UID) != 0 || setuid(OTHER_UID) != 0) _exit(CHILD_NO_UID);
        _exit(send(nFd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size())
                  ? CHILD_SENT
                  : CHILD_NOT_SENT);
    }
    int nStatus = 0;
    if (nPid < 0 || waitpid(nPid, &nStatus, 0) != nPid || !WIFEXITED(nStatus)) return -1;
    return WEXITSTATUS(nStatus);
}

TEST(PeerUidTest, RecordFromAnotherUidIsRefusedAndOneFromOurUidIsTaken)
{
    CHostHarness host;
    host.WriteConfig(CHostHarness::ConfigText({{"239.255.40.1:7000", "Only"}}));
    ASSERT_TRUE(host.StartDaemon()) << host.Daemon().Log();
    const std::vector<uint8_t> record = MakeRecord(PROBE_ID, IPC_ID_PHONE, 1, 0);
    const std::string strProbeLine = "id = 0x" + [] {
        char sz[16];
        std::snprintf(sz, sizeof(sz), "%X", PROBE_ID);
        return std::string(sz);
    }();

    const int nChild = SendAsOtherUid(host.IpcDir() + "/4.sock", record);
    if (nChild == CHILD_NO_UID) {
        GTEST_SKIP() << "no second uid here (needs real root outside a user namespace)";
    }
    ASSERT_EQ(nChild, CHILD_SENT);
    EXPECT_TRUE(
        host.Daemon().WaitForText("Refused record from uid 65534 on IPC id 4", WAIT_EVENT_MS))
        << host.Daemon().Log();
    EXPECT_EQ(host.Daemon().Log().find(strProbeLine), std::string::npos)
        << "the record got through";

    // The same bytes from our own uid reach the library.
    ASSERT_TRUE(SendRaw(host.IpcDir(), IPC_ID_SELF, record));
    EXPECT_TRUE(host.Daemon().WaitForText(strProbeLine, WAIT_EVENT_MS)) << host.Daemon().Log();
}

}  // namespace
