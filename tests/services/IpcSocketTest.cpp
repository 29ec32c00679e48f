// The IPC transport between processes: records between two processes, broadcasts to every
// socket, whole records only, senders of this uid only.
#include "ipc.h"
#include "ipc_capture.h"
#include "ipc_host.h"
#include "zulog_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "IpcPeer.h"
#include "IpcSocketFixture.h"
#include "IpcTestUtil.h"

TEST_F(IpcSocket, RecordsTravelBetweenTwoProcesses)
{
    IpcPeer peer;
    ASSERT_TRUE(peer.Start(m_dir.Path(), 1));  // before this process has any thread
    IpcInbox inbox;
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    EXPECT_EQ(std::string(ipc_get_dir()), m_dir.Path());
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0);
    struct stat st;
    ASSERT_EQ(lstat(Sock(4).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    std::vector<unsigned char> vData(1780);
    for (size_t i = 0; i < vData.size(); ++i) {
        vData[i] = static_cast<unsigned char>(i * 7);
    }
    EXPECT_EQ(ipc_send(1, 0x00240001, 170001, 0, vData.data(), 1780), 0);
    EXPECT_EQ(ipc_send(1, 0x00240002, 170001, 0, nullptr, 0), 0);
    ASSERT_EQ(inbox.WaitFor(2), 2u);
    std::vector<IpcGot> v = inbox.Got();
    EXPECT_EQ(v[0].nId, 0x00240001 + 1000);
    EXPECT_EQ(v[0].nFrom, 1);
    EXPECT_EQ(v[0].nLen, 20 + 1780);
    EXPECT_EQ(v[0].vData, vData);
    EXPECT_EQ(v[1].nId, 0x00240002 + 1000);
    EXPECT_EQ(v[1].nLen, 20);
    EXPECT_EQ(peer.Stop(4), 0);
    EXPECT_TRUE(WaitForPath(Sock(1), false)) << "the peer removed its socket";
    EXPECT_TRUE(ErrorLines(0).empty());
}

TEST_F(IpcSocket, BroadcastReachesEverySocketInTheDirectory)
{
    IpcPeer peer;
    ASSERT_TRUE(peer.Start(m_dir.Path(), 1));
    IpcInbox inbox4;
    IpcInbox inbox7;
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox4), 0);
    ASSERT_EQ(ipc_register(7, IpcInbox::Receive, &inbox7), 0);
    EXPECT_EQ(ipc_broadcast(1, 19, 0, nullptr, 0), 0);
    // Ids 4 and 7 get the broadcast itself, and each the peer's answer to it (sent to id 4).
    ASSERT_EQ(inbox4.WaitFor(2), 2u);
    ASSERT_EQ(inbox7.WaitFor(1), 1u);
    int nBroadcasts = 0;
    int nAnswers = 0;
    for (const IpcGot& got : inbox4.Got()) {
        nBroadcasts += got.nId == 1 && got.nFrom == 4 && got.nParam1 == 19;
        nAnswers += got.nId == 1001 && got.nFrom == 1;
    }
    EXPECT_EQ(nBroadcasts, 1);
    EXPECT_EQ(nAnswers, 1) << "the peer in the other process got the broadcast";
    EXPECT_EQ(inbox7.Got()[0].nId, 1);
    EXPECT_EQ(inbox7.Got()[0].nFrom, 4);
    EXPECT_EQ(peer.Stop(4), 0);
}

TEST_F(IpcSocket, RecordsThatAreNotWholeAreDroppedAndLogged)
{
    IpcInbox inbox;
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0);
    std::vector<unsigned char> vLenTooBig = MakeRecord(1, 3, 0, 0, {1, 2, 3});
    vLenTooBig[0] = 24;  // says 24, 23 received
    std::vector<unsigned char> vLenTooSmall = MakeRecord(1, 3, 0, 0, {1, 2, 3});
    vLenTooSmall[0] = 20;
    std::vector<unsigned char> vNegative = MakeRecord(1, 3, 0, 0);
    memset(vNegative.data(), 0xff, 4);
    std::vector<unsigned char> vOversize =
        MakeRecord(1, 3, 0, 0, std::vector<unsigned char>(IPC_MAX_RECORD));
    struct Case {
        std::vector<unsigned char> vBytes;
        std::string strText;
    } aCases[] = {
        {{}, "Dropped record of 0 bytes on IPC id 4: shorter than the 20-byte header"},
        {std::vector<unsigned char>(19, 0),
         "Dropped record of 19 bytes on IPC id 4: shorter than the 20-byte header"},
        {vLenTooBig, "Dropped record of 23 bytes on IPC id 4: its length field says 24"},
        {vLenTooSmall, "Dropped record of 23 bytes on IPC id 4: its length field says 20"},
        {vNegative, "Dropped record of 20 bytes on IPC id 4: its length field says -1"},
        {vOversize, "Dropped record of 65556 bytes on IPC id 4: more than 65536"},
    };
    for (const Case& c : aCases) {
        ASSERT_TRUE(SendRaw(m_dir.Path(), 4, c.vBytes));
    }
    // The service goes on: a whole record after them, of the maximum size, is delivered.
    std::vector<unsigned char> vMax =
        MakeRecord(5, 3, 11, 12, std::vector<unsigned char>(IPC_MAX_RECORD - 20, 9));
    ASSERT_EQ(vMax.size(), static_cast<size_t>(IPC_MAX_RECORD));
    ASSERT_TRUE(SendRaw(m_dir.Path(), 4, vMax));
    ASSERT_EQ(inbox.WaitFor(1), 1u);
    std::vector<std::string> vErr = ErrorLines(std::size(aCases));
    ASSERT_EQ(vErr.size(), std::size(aCases));
    for (size_t i = 0; i < vErr.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Text(vErr[i]), aCases[i].strText);
        EXPECT_EQ(vErr[i].rfind("[CheckRecord-", 0), 0u) << vErr[i];
    }
    std::vector<IpcGot> v = inbox.Got();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].nId, 5);
    EXPECT_EQ(v[0].nLen, IPC_MAX_RECORD);
    EXPECT_EQ(v[0].vData.size(), static_cast<size_t>(IPC_MAX_RECORD - 20));
}

TEST_F(IpcSocket, RecordFromAnotherUidIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: a second uid can only be taken by a privileged process";
    }
    IpcInbox inbox;
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0);
    std::vector<unsigned char> vRecord = MakeRecord(0x00250001, 1, 170001, 0);
    // The child reaches the socket while still root (the directory is 0700), then becomes
    // nobody and sends: the kernel stamps the datagram with the uid at the time of sending.
    pid_t pid = fork();
    if (pid == 0) {
        int nFd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr;
        memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, Sock(4).c_str(), Sock(4).size());
        if (nFd < 0 || connect(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            _exit(2);
        }
        if (syscall(SYS_setgid, 65534) != 0 || syscall(SYS_setuid, 65534) != 0) {
            _exit(3);
        }
        _exit(send(nFd, vRecord.data(), vRecord.size(), 0) == static_cast<ssize_t>(vRecord.size())
                  ? 0
                  : 4);
    }
    ASSERT_GT(pid, 0);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    if (WEXITSTATUS(nStatus) == 3) {
        GTEST_SKIP() << "uid 65534 cannot be taken here (a user namespace without it mapped)";
    }
    ASSERT_EQ(WEXITSTATUS(nStatus), 0);
    // Then a record of our own uid, to know the refused one has been handled.
    ASSERT_TRUE(SendRaw(m_dir.Path(), 4, MakeRecord(2, 1, 0, 0)));
    ASSERT_EQ(inbox.WaitFor(1), 1u);
    std::vector<IpcGot> v = inbox.Got();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].nId, 2);
    std::vector<std::string> vErr = ErrorLines(1);
    ASSERT_EQ(vErr.size(), 1u);
    EXPECT_EQ(Text(vErr[0]), "Refused record from uid 65534 on IPC id 4 (only uid 0 may send)");
}

TEST_F(IpcSocket, DescriptorsPassedWithARecordAreClosed)
{
    // Fault guarded against: a peer pushing descriptors with SCM_RIGHTS, each one installed in
    // this process and never closed.
    IpcInbox inbox;
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0);
    int nBefore = OpenFdCount();
    int nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nFd, 0);
    std::vector<unsigned char> vRecord = MakeRecord(2, 1, 0, 0);
    int anFds[3] = {0, 1, 2};
    alignas(struct cmsghdr) unsigned char aControl[CMSG_SPACE(sizeof(anFds))];
    memset(aControl, 0, sizeof(aControl));
    struct iovec iov = {vRecord.data(), vRecord.size()};
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", Sock(4).c_str());
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = &addr;
    msg.msg_namelen = sizeof(addr);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = aControl;
    msg.msg_controllen = sizeof(aControl);
    struct cmsghdr* pCmsg = CMSG_FIRSTHDR(&msg);
    pCmsg->cmsg_level = SOL_SOCKET;
    pCmsg->cmsg_type = SCM_RIGHTS;
    pCmsg->cmsg_len = CMSG_LEN(sizeof(anFds));
    memcpy(CMSG_DATA(pCmsg), anFds, sizeof(anFds));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(sendmsg(nFd, &msg, 0), 20);
    }
    close(nFd);
    ASSERT_EQ(inbox.WaitFor(5), 5u);
    EXPECT_EQ(OpenFdCount(), nBefore);
}

TEST_F(IpcSocket, SendsAreCapturedInSocketModeToo)
{
    IpcCaptureBegin();
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    EXPECT_EQ(ipc_send_from(4, 1, 0x00240002, 170002, 0, nullptr, 0), -1) << "nobody has id 1";
    std::vector<IpcSent> v = IpcCaptureSent();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].nFrom, 4);
    EXPECT_EQ(v[0].nDest, 1);
    EXPECT_EQ(v[0].nParam1, 170002);
    IpcCaptureEnd();
}

// Regression: a send to a receiver whose queue was full slept and retried for about 100 ms, and
// the paging receiver sends its reports from its listen loop: a stopped phone stalled the relay
// of every page for as long as reports kept failing.
TEST_F(IpcSocket, SendToAFullQueueFailsAtOnceAndTheNextSendAfterARead)
{
    ASSERT_EQ(ipc_set_dir(m_dir.Path().c_str()), 0);
    IpcInbox inbox;
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0);
    // A phone that has stopped reading: its socket exists and nobody takes from it.
    int nPhone = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(nPhone, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", Sock(1).c_str());
    ASSERT_EQ(bind(nPhone, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    std::vector<unsigned char> vRecord(1780, 0x5A);
    int nSent = 0;
    int nErrno = 0;
    for (int i = 0; i < 100000; ++i) {
        if (ipc_send(1, 0x00240001, 170001 + i, 0, vRecord.data(), 1780) != 0) {
            nErrno = errno;
            break;
        }
        ++nSent;
    }
    ASSERT_GT(nSent, 0);
    ASSERT_LT(nSent, 100000) << "the queue never filled";
    EXPECT_EQ(nErrno, EAGAIN);

    // Each of these waited about 100 ms before: 50 of them took 5 s. Without any wait they
    // take microseconds; the bound only has to tell the two apart on a loaded machine.
    const int kMoreSends = 50;
    auto tStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kMoreSends; ++i) {
        EXPECT_EQ(ipc_send(1, 0x00240002, 170001, 0, nullptr, 0), -1);
    }
    double fSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_LT(fSeconds, 2.5) << "sends to a full queue waited";
    EXPECT_TRUE(ErrorLines(0).empty()) << "a full queue is the caller's to log";

    // One record read makes room for one more.
    std::vector<unsigned char> vBuf(IPC_MAX_RECORD);
    ASSERT_GT(recv(nPhone, vBuf.data(), vBuf.size(), 0), 0);
    EXPECT_EQ(ipc_send(1, 0x00240002, 170001, 0, nullptr, 0), 0);
    close(nPhone);
    unlink(Sock(1).c_str());
}
