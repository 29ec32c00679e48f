/*
 * Opens IPv4 UDP sockets for the tests and asks simple questions of descriptors. A TestSender ends
 * construction either with a fully configured socket in m_nFd or with that field still -1, which
 * IsOpen() reports before Send() is used. Receivers get their port from the system, so LocalPort()
 * supplies the number that Send() needs.
 */
#include "TransportTestUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

TestSender::TestSender(const char* pSource) {
    int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    if (nFd < 0) return;
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = inet_addr(pSource);
    // Binding fixes the source address, while IP_MULTICAST_IF picks the outgoing interface by that
    // same address instead of leaving it to the routing table.
    struct in_addr stIf = stAddr.sin_addr;
    if (bind(nFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_IF, &stIf, sizeof(stIf)) != 0) {
        close(nFd);
        return;
    }
    m_nFd = nFd;
}

TestSender::~TestSender() {
    if (m_nFd >= 0) close(m_nFd);
}

int TestSender::Send(const char* pGroup, int nPort, const void* pData, int nLen) {
    struct sockaddr_in stTo;
    std::memset(&stTo, 0, sizeof(stTo));
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(static_cast<uint16_t>(nPort));
    stTo.sin_addr.s_addr = inet_addr(pGroup);
    return static_cast<int>(sendto(m_nFd, pData, static_cast<size_t>(nLen), 0,
                                   reinterpret_cast<struct sockaddr*>(&stTo), sizeof(stTo)));
}

bool WaitReadable(int nFd, int nMillis) {
    struct pollfd stPoll = {nFd, POLLIN, 0};
    // A timeout returns 0 and an error -1; POLLIN is tested as well because poll also returns 1
    // for POLLERR alone.
    return poll(&stPoll, 1, nMillis) == 1 && (stPoll.revents & POLLIN) != 0;
}

int LocalPort(int nFd) {
    struct sockaddr_in stAddr;
    socklen_t nLen = sizeof(stAddr);
    if (getsockname(nFd, reinterpret_cast<struct sockaddr*>(&stAddr), &nLen) != 0) return -1;
    return ntohs(stAddr.sin_port);
}

bool IsOpenFd(int nFd) {
    // F_GETFD only reads the descriptor flags, so the probe changes nothing.
    return fcntl(nFd, F_GETFD) != -1;
}

int OpenLoopbackReceiver() {
    int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    if (nFd < 0) return -1;
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(nFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(nFd);
        return -1;
    }
    return nFd;
}
