// Internal to the building rig: the interface tap.
#include "CVethTap.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "BenchClock.h"
#include "DumpFile.h"
#include "ProbeSignals.h"

namespace building {

namespace {

// Captures the IPv4 traffic of one interface on a packet socket and feeds each packet, with its
// direction and arrival time, to the counters, which go out as JSON on request and once more at
// the end. Open must succeed before Run, because Run polls the socket that Open bound. Run is one
// loop over two descriptors, the socket and a signalfd, so packets and signals are handled in turn
// on one thread and the counts need no lock. The constant below sizes the control buffer that
// receives the kernel's timestamp message.
const size_t kCtlSize = 64;

}  // namespace

CVethTap::CVethTap(std::string strDumpPath) : m_strDumpPath(std::move(strDumpPath)) {}

CVethTap::~CVethTap()
{
    if (m_nSocket >= 0) close(m_nSocket);
}

// A failure after the socket exists leaves it in m_nSocket, where the destructor closes it.
int CVethTap::Open(const char* szDevice)
{
    const unsigned int nIndex = if_nametoindex(szDevice);
    if (nIndex == 0) {
        fprintf(stderr, "tap: no interface '%s'\n", szDevice);
        return -1;
    }
    // ETH_P_ALL, not ETH_P_IP: only such sockets are shown what the interface sends.
    m_nSocket = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (m_nSocket < 0) {
        perror("tap: packet socket (needs CAP_NET_RAW)");
        return -1;
    }
    bench::EnableRecvStamps(m_nSocket);
    bench::SetRecvBuffer(m_nSocket, 4 * 1024 * 1024);
    struct sockaddr_ll stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sll_family = AF_PACKET;
    stAddr.sll_protocol = htons(ETH_P_ALL);
    stAddr.sll_ifindex = static_cast<int>(nIndex);
    if (bind(m_nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        fprintf(stderr, "tap: cannot bind to %s: %s\n", szDevice, strerror(errno));
        return -1;
    }
    return 0;
}

int CVethTap::Run()
{
    const int nSigFd = OpenControlSignals("tap");
    if (nSigFd < 0) return -1;
    struct pollfd aPoll[2] = {{m_nSocket, POLLIN, 0}, {nSigFd, POLLIN, 0}};
    // Printed once the socket is bound and the signals are blocked, so a SIGUSR1 sent after this
    // line asks for a dump instead of killing the process.
    printf("ready\n");
    fflush(stdout);
    unsigned char aBuf[2048];
    char aCtl[kCtlSize];
    int nResult = 0;
    bool bRun = true;
    while (bRun) {
        if (poll(aPoll, 2, -1) < 0) {
            if (errno == EINTR) continue;
            perror("tap: poll");
            nResult = -1;
            break;
        }
        // Packets before signals: what was captured before a dump request belongs in it.
        for (int nRound = 0; nRound < 4096; ++nRound) {
            struct sockaddr_ll stFrom;
            struct iovec stIov = {aBuf, sizeof(aBuf)};
            struct msghdr stHdr;
            memset(&stHdr, 0, sizeof(stHdr));
            stHdr.msg_name = &stFrom;
            stHdr.msg_namelen = sizeof(stFrom);
            stHdr.msg_iov = &stIov;
            stHdr.msg_iovlen = 1;
            stHdr.msg_control = aCtl;
            stHdr.msg_controllen = sizeof(aCtl);
            ssize_t nGot = recvmsg(m_nSocket, &stHdr, 0);
            // The socket is non-blocking, so an empty queue ends the drain here; the round limit
            // lets signals through while packets keep coming.
            if (nGot < 0) break;
            if (stFrom.sll_protocol != htons(ETH_P_IP)) continue;
            m_stCounts.Take(aBuf, static_cast<size_t>(nGot), stFrom.sll_pkttype == PACKET_OUTGOING,
                            bench::ArrivalNs(&stHdr));
        }
        struct signalfd_siginfo stInfo;
        while (read(nSigFd, &stInfo, sizeof(stInfo)) == static_cast<ssize_t>(sizeof(stInfo))) {
            if (stInfo.ssi_signo == SIGUSR1) {
                // A failed dump does not stop the capture, but Run then returns -1 at the end.
                if (Dump() != 0) nResult = -1;
            } else {
                bRun = false;
            }
        }
    }
    if (Dump() != 0) nResult = -1;
    close(nSigFd);
    return nResult;
}

int CVethTap::Dump()
{
    // Counts attempts: the first dump is number 1, and a failed write still uses up a number.
    ++m_nDumps;
    return WriteFileWhole(m_strDumpPath, m_stCounts.DumpText(m_nDumps));
}

}  // namespace building
