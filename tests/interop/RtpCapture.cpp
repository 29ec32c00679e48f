// interop_capture: a second listener beside the receiver under test. It binds one UDP socket
// per port (optionally joined to a multicast group), and writes every datagram it receives,
// whole and with its sender, to a capture file (CaptureFile.h). The interop tests run one on the
// paging group, to see exactly what the sending tool put on the wire, and one on the loopback
// ports, to see exactly what the receiver relayed.
//
//   interop_capture --port P | --ports LO-HI [--group G] [--bind ADDR] --out FILE
//                   [--ready FILE] [--seconds S]
//
// The sockets use SO_REUSEADDR, as the receiver's listen sockets do, so that both get a copy of
// every multicast datagram. --ready is created once every socket is bound (and joined): a script
// waits for it before it starts a sender. The program ends on SIGTERM or SIGINT, or after
// --seconds (default 60) at the latest, so a forgotten capture cannot outlive its test by long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CaptureFile.h"

namespace {

volatile std::sig_atomic_t g_bStop = 0;

void OnSignal(int)
{
    g_bStop = 1;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: interop_capture --port P | --ports LO-HI [--group G] [--bind ADDR]\n"
                 "                       --out FILE [--ready FILE] [--seconds S]\n");
}

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int OpenSocket(const std::string& sBind, const std::string& sGroup, int nPort)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    int nOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    if (inet_pton(AF_INET, sBind.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "interop_capture: bad bind address %s\n", sBind.c_str());
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::fprintf(stderr, "interop_capture: bind %s:%d: %s\n", sBind.c_str(), nPort,
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    if (!sGroup.empty()) {
        struct ip_mreq mreq;
        std::memset(&mreq, 0, sizeof(mreq));
        if (inet_pton(AF_INET, sGroup.c_str(), &mreq.imr_multiaddr) != 1 ||
            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
            std::fprintf(stderr, "interop_capture: join %s: %s\n", sGroup.c_str(),
                         std::strerror(errno));
            close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sGroup, sBind = "0.0.0.0", sOut, sReady;
    int nPortLo = -1, nPortHi = -1;
    double dSeconds = 60.0;
    for (int i = 1; i < argc; ++i) {
        std::string sArg = argv[i];
        const char* pValue = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (pValue == nullptr) {
            Usage();
            return 2;
        }
        if (sArg == "--group") {
            sGroup = pValue;
        } else if (sArg == "--bind") {
            sBind = pValue;
        } else if (sArg == "--port") {
            nPortLo = nPortHi = std::atoi(pValue);
        } else if (sArg == "--ports") {
            if (std::sscanf(pValue, "%d-%d", &nPortLo, &nPortHi) != 2) nPortLo = -1;
        } else if (sArg == "--out") {
            sOut = pValue;
        } else if (sArg == "--ready") {
            sReady = pValue;
        } else if (sArg == "--seconds") {
            dSeconds = std::atof(pValue);
        } else {
            Usage();
            return 2;
        }
        ++i;
    }
    if (sOut.empty() || nPortLo <= 0 || nPortHi < nPortLo || nPortHi > 65535 ||
        nPortHi - nPortLo > 64) {
        Usage();
        return 2;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<struct pollfd> vPoll;
    std::vector<int> vPorts;
    for (int nPort = nPortLo; nPort <= nPortHi; ++nPort) {
        int fd = OpenSocket(sBind, sGroup, nPort);
        if (fd < 0) return 1;
        vPoll.push_back({fd, POLLIN, 0});
        vPorts.push_back(nPort);
    }
    std::FILE* pOut = std::fopen(sOut.c_str(), "wb");
    if (pOut == nullptr) {
        std::perror(sOut.c_str());
        return 1;
    }
    if (!sReady.empty()) {
        std::FILE* pReady = std::fopen(sReady.c_str(), "w");
        if (pReady == nullptr) {
            std::perror(sReady.c_str());
            return 1;
        }
        std::fclose(pReady);
    }

    std::vector<unsigned char> vBuf(65536);
    const double dEnd = Now() + dSeconds;
    long nCount = 0;
    int nResult = 0;
    while (!g_bStop && Now() < dEnd) {
        int nReady = poll(vPoll.data(), vPoll.size(), 100);
        if (nReady <= 0) continue;  // a time-out, or EINTR from the stop signal
        for (size_t i = 0; i < vPoll.size(); ++i) {
            if ((vPoll[i].revents & POLLIN) == 0) continue;
            struct sockaddr_in src;
            socklen_t nSrcLen = sizeof(src);
            ssize_t n = recvfrom(vPoll[i].fd, vBuf.data(), vBuf.size(), MSG_DONTWAIT,
                                 reinterpret_cast<struct sockaddr*>(&src), &nSrcLen);
            if (n < 0) continue;
            CaptureRecord rec;
            rec.nSrcAddr = src.sin_addr.s_addr;
            rec.nSrcPort = ntohs(src.sin_port);
            rec.nDstPort = static_cast<uint16_t>(vPorts[i]);
            rec.vBytes.assign(vBuf.begin(), vBuf.begin() + n);
            if (CaptureWrite(pOut, rec) != 0) {
                std::fprintf(stderr, "interop_capture: write %s failed\n", sOut.c_str());
                nResult = 1;
                g_bStop = 1;
                break;
            }
            ++nCount;
        }
    }
    std::fclose(pOut);
    for (const struct pollfd& p : vPoll) close(p.fd);
    std::fprintf(stderr, "interop_capture: %ld datagrams to %s\n", nCount, sOut.c_str());
    return nResult;
}
