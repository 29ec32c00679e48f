// Internal to the building rig: one phone's sink.
#include "CRelaySink.h"

#include <arpa/inet.h>
#include <errno.h>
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

const int kRecvBufBytes = 4 * 1024 * 1024;
const size_t kCtlSize = 64;

}  // namespace

CRelaySink::CRelaySink(std::string strDumpPath) : m_strDumpPath(std::move(strDumpPath)) {}

CRelaySink::~CRelaySink()
{
    for (int nSocket : m_vSockets) close(nSocket);
}

int CRelaySink::Open(const std::vector<uint16_t>& vPorts)
{
    if (vPorts.size() > 32) {
        fprintf(stderr, "sink: at most 32 ports\n");
        return -1;
    }
    for (uint16_t nPort : vPorts) {
        int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (nSocket < 0) {
            perror("sink: socket");
            return -1;
        }
        m_vSockets.push_back(nSocket);
        // Without stamps an arrival is stamped when it is read, which only blurs the figures.
        bench::EnableRecvStamps(nSocket);
        bench::SetRecvBuffer(nSocket, kRecvBufBytes);
        if (bench::BindLoopback(nSocket, nPort) != 0) {
            fprintf(stderr, "sink: cannot bind 127.0.0.1:%u: %s\n", nPort, strerror(errno));
            return -1;
        }
    }
    m_vPorts = vPorts;
    return 0;
}

int CRelaySink::Run()
{
    const int nSigFd = OpenControlSignals("sink");
    if (nSigFd < 0) return -1;
    std::vector<struct pollfd> vPoll(m_vSockets.size() + 1);
    for (size_t i = 0; i < m_vSockets.size(); ++i) vPoll[i] = {m_vSockets[i], POLLIN, 0};
    vPoll.back() = {nSigFd, POLLIN, 0};
    printf("ready\n");
    fflush(stdout);
    int nResult = 0;
    bool bRun = true;
    while (bRun) {
        int nReady = poll(vPoll.data(), vPoll.size(), -1);
        if (nReady < 0) {
            if (errno == EINTR) continue;
            perror("sink: poll");
            nResult = -1;
            break;
        }
        for (size_t i = 0; i < m_vSockets.size(); ++i) {
            if ((vPoll[i].revents & POLLIN) != 0) Drain(i);
        }
        if ((vPoll.back().revents & POLLIN) == 0) continue;
        struct signalfd_siginfo stInfo;
        while (read(nSigFd, &stInfo, sizeof(stInfo)) == static_cast<ssize_t>(sizeof(stInfo))) {
            if (stInfo.ssi_signo == SIGUSR1) {
                // Whatever is queued was relayed before the request: count it first.
                for (size_t j = 0; j < m_vSockets.size(); ++j) Drain(j);
                if (Dump() != 0) nResult = -1;
            } else {
                bRun = false;
            }
        }
    }
    for (size_t j = 0; j < m_vSockets.size(); ++j) Drain(j);
    if (Dump() != 0) nResult = -1;
    close(nSigFd);
    return nResult;
}

void CRelaySink::Drain(size_t nPortIndex)
{
    unsigned char aBuf[2048];
    char aCtl[kCtlSize];
    // Bounded, so that one busy port cannot starve the signals and the other ports.
    for (int nRound = 0; nRound < 256; ++nRound) {
        struct iovec stIov = {aBuf, sizeof(aBuf)};
        struct msghdr stHdr;
        memset(&stHdr, 0, sizeof(stHdr));
        stHdr.msg_iov = &stIov;
        stHdr.msg_iovlen = 1;
        stHdr.msg_control = aCtl;
        stHdr.msg_controllen = sizeof(aCtl);
        ssize_t nGot = recvmsg(m_vSockets[nPortIndex], &stHdr, MSG_TRUNC);
        if (nGot < 0) return;
        // MSG_TRUNC reports the datagram's real length: a datagram larger than the buffer
        // is altered (no page datagram is that large), never silently cut to size.
        m_stCounts.Count(aBuf, static_cast<size_t>(nGot), nPortIndex, bench::ArrivalNs(&stHdr));
    }
}

int CRelaySink::Dump()
{
    ++m_nDumps;
    return WriteFileWhole(m_strDumpPath, m_stCounts.DumpText(m_nDumps, m_vPorts));
}

}  // namespace building
