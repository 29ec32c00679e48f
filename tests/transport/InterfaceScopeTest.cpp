// A listen socket hears its group only on the interface it joined. Runs inside the private
// namespace of netns-run.sh (lo carries the multicast route, so the adapter joins there) and
// adds a veth pair whose far end lives in a second namespace made by a child process: the
// child sends the group's datagrams in through the interface the channel never joined.
//
// Regression: with IP_MULTICAST_ALL left at the kernel's default, a socket bound to the group
// took the group's datagrams from every interface as soon as any socket of any process joined
// the group there (0 relayed before that join, 49 of 49 after).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "CAdapterMuticast.h"
#include "McastSender.h"
#include "SocketProbe.h"
#include "zulog_capture.h"

namespace {

const char kGroup[] = "239.10.7.1";
const int32_t kPort = 41700;
const int32_t kAddrSize = 32;
const char kNearAddr[] = "10.77.0.1";
const char kFarAddr[] = "10.77.0.2";
const int kDatagrams = 5;

bool RunShell(const char* pCommand)
{
    return std::system(pCommand) == 0;
}

// The sending side in its own network namespace. The child makes the namespace and waits for
// one byte per command on its pipe: 'c' configure its end of the pair, 's' send kDatagrams
// datagrams to the group, 'q' quit. It answers each command with '1' (done) or '0'.
class FarSender {
public:
    FarSender()
    {
        int aToChild[2];
        int aToParent[2];
        if (pipe(aToChild) != 0) return;
        if (pipe(aToParent) != 0) {
            close(aToChild[0]);
            close(aToChild[1]);
            return;
        }
        m_nPid = fork();
        if (m_nPid == 0) {
            close(aToChild[1]);
            close(aToParent[0]);
            _exit(ChildMain(aToChild[0], aToParent[1]));
        }
        close(aToChild[0]);
        close(aToParent[1]);
        m_nToChild = aToChild[1];
        m_nFromChild = aToParent[0];
        if (m_nPid > 0) m_bReady = Answer();
    }
    ~FarSender()
    {
        if (m_nPid > 0) {
            Command('q');
            waitpid(m_nPid, nullptr, 0);
        }
        if (m_nToChild >= 0) close(m_nToChild);
        if (m_nFromChild >= 0) close(m_nFromChild);
    }
    bool IsReady() const { return m_bReady; }
    pid_t Pid() const { return m_nPid; }
    bool Command(char cCommand)
    {
        if (write(m_nToChild, &cCommand, 1) != 1) return false;
        return cCommand == 'q' || Answer();
    }

private:
    bool Answer()
    {
        char cAnswer = '0';
        return read(m_nFromChild, &cAnswer, 1) == 1 && cAnswer == '1';
    }
    static int ChildMain(int nIn, int nOut)
    {
        char cDone = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        if (write(nOut, &cDone, 1) != 1) return 1;
        char cCommand = 0;
        while (read(nIn, &cCommand, 1) == 1 && cCommand != 'q') {
            bool bOk = false;
            if (cCommand == 'c') {
                bOk = RunShell(
                    "ip link set lo up && ip addr add 10.77.0.2/24 dev tv1 && "
                    "ip link set tv1 up && ip route add 224.0.0.0/4 dev tv1");
            } else if (cCommand == 's') {
                McastSender oSender(kFarAddr);
                bOk = oSender.IsOpen();
                const char szPayload[] = "\x80\x08paging-audio";
                for (int i = 0; bOk && i < kDatagrams; ++i) {
                    bOk = oSender.Send(kGroup, kPort, szPayload, sizeof(szPayload));
                }
            }
            cDone = bOk ? '1' : '0';
            if (write(nOut, &cDone, 1) != 1) return 1;
        }
        return 0;
    }

    pid_t m_nPid = -1;
    int m_nToChild = -1;
    int m_nFromChild = -1;
    bool m_bReady = false;
};

// Counts the datagrams waiting on nFd, taking each, waiting at most nMillis for the first.
int DrainCount(int nFd, int nMillis)
{
    int nCount = 0;
    char aBuf[256];
    while (nCount < 100 && WaitReadable(nFd, nCount == 0 ? nMillis : 100)) {
        if (recv(nFd, aBuf, sizeof(aBuf), MSG_DONTWAIT) < 0) break;
        ++nCount;
    }
    return nCount;
}

// A plain socket of another user of the group: bound to the port and joined on the near end of
// the pair, as any process may.
int JoinOnNearEnd()
{
    int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    if (nFd < 0) return -1;
    int nOn = 1;
    setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(kPort);
    inet_pton(AF_INET, kGroup, &stAddr.sin_addr);
    struct ip_mreq stMreq;
    std::memset(&stMreq, 0, sizeof(stMreq));
    inet_pton(AF_INET, kGroup, &stMreq.imr_multiaddr);
    inet_pton(AF_INET, kNearAddr, &stMreq.imr_interface);
    if (bind(nFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        setsockopt(nFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &stMreq, sizeof(stMreq)) != 0) {
        close(nFd);
        return -1;
    }
    return nFd;
}

TEST(InterfaceScopeTest, AGroupOnAnInterfaceTheChannelDidNotJoinIsNotHeard)
{
    ZuLogCaptureBegin();
    ASSERT_TRUE(RunShell("ip link add tv0 type veth peer name tv1"));
    FarSender oFar;
    ASSERT_TRUE(oFar.IsReady());
    char szMove[64];
    std::snprintf(szMove, sizeof(szMove), "ip link set tv1 netns %d", static_cast<int>(oFar.Pid()));
    ASSERT_TRUE(RunShell(szMove));
    ASSERT_TRUE(RunShell("ip addr add 10.77.0.1/24 dev tv0 && ip link set tv0 up"));
    ASSERT_TRUE(oFar.Command('c'));

    CAdapterMuticast* pAdapter = CAdapterMuticast::GetInstance();
    ASSERT_NE(nullptr, pAdapter);
    int32_t nChannel = pAdapter->StartListen(kGroup, kAddrSize, kPort);
    ASSERT_GE(nChannel, 0);

    ASSERT_TRUE(oFar.Command('s'));
    EXPECT_EQ(0, DrainCount(nChannel, 300)) << "before anyone joined on the far interface";

    int nOther = JoinOnNearEnd();
    ASSERT_GE(nOther, 0);
    ASSERT_TRUE(oFar.Command('s'));
    // The control: the datagrams did arrive on the near end, for the socket that joined there.
    EXPECT_EQ(kDatagrams, DrainCount(nOther, 2000));
    EXPECT_EQ(0, DrainCount(nChannel, 300)) << "after another socket joined on that interface";

    close(nOther);
    pAdapter->CloseListen(nChannel, kGroup, kAddrSize, kPort);
    ZuLogCaptureEnd();
}

}  // namespace
