/*
 * Plays the network around the code under test with plain UDP sockets: senders put multicast
 * datagrams on loopback, and a row of bound loopback ports collects what arrives. A setup failure
 * goes to FuzzFail, which aborts, so a constructed object holds open descriptors until its
 * destructor closes them.
 */
#include "FuzzPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzSupport.h"

FuzzSender::FuzzSender(const char* pSrcAddr) : m_strSrc(pSrcAddr), m_nFd(-1) {
    m_nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_nFd < 0) FuzzFail("sender socket failed");
    struct in_addr stIf;
    stIf.s_addr = inet_addr(pSrcAddr);
    unsigned char cLoop = 1;
    // The socket is not bound, so the interface address given here also becomes the source address
    // of its multicast datagrams. Multicast loop lets receivers on this same host get them.
    if (setsockopt(m_nFd, IPPROTO_IP, IP_MULTICAST_IF, &stIf, sizeof(stIf)) != 0 ||
        setsockopt(m_nFd, IPPROTO_IP, IP_MULTICAST_LOOP, &cLoop, sizeof(cLoop)) != 0) {
        FuzzFail("sender options failed");
    }
}

FuzzSender::~FuzzSender() {
    if (m_nFd >= 0) close(m_nFd);
}

bool FuzzSender::Send(const char* pGroup, int nPort, const std::string& strData) {
    struct sockaddr_in stTo;
    memset(&stTo, 0, sizeof(stTo));
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(static_cast<uint16_t>(nPort));
    stTo.sin_addr.s_addr = inet_addr(pGroup);
    ssize_t n = sendto(m_nFd, strData.data(), strData.size(), 0,
                       reinterpret_cast<struct sockaddr*>(&stTo), sizeof(stTo));
    // An empty datagram counts as sent, since 0 equals its size; an error gives -1 and so false.
    return n == static_cast<ssize_t>(strData.size());
}

FuzzSinks::FuzzSinks() {
    for (int i = 0; i < kPorts; ++i) {
        m_anFd[i] = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        struct sockaddr_in stAddr;
        memset(&stAddr, 0, sizeof(stAddr));
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(static_cast<uint16_t>(kFirstPort + i));
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_anFd[i] < 0 ||
            bind(m_anFd[i], reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
            FuzzFail("cannot bind the sink on port %d", kFirstPort + i);
        }
    }
}

FuzzSinks::~FuzzSinks() {
    for (int nFd : m_anFd) close(nFd);
}

std::vector<std::pair<int, std::string>> FuzzSinks::Drain() {
    std::vector<std::pair<int, std::string>> v;
    char aBuf[2048];
    for (int i = 0; i < kPorts; ++i) {
        for (;;) {
            ssize_t n = recv(m_anFd[i], aBuf, sizeof(aBuf), MSG_DONTWAIT);
            // Only an error, normally an empty queue, ends the loop: a result of 0 is an empty
            // datagram and is kept as an empty string.
            if (n < 0) break;
            v.emplace_back(kFirstPort + i, std::string(aBuf, static_cast<size_t>(n)));
        }
    }
    return v;
}

bool FuzzWaitReadable(int nFd, int nTimeoutMs) {
    struct pollfd stPoll = {nFd, POLLIN, 0};
    // With one descriptor polled, a time-out (0) and a failure (-1) both give false.
    return poll(&stPoll, 1, nTimeoutMs) == 1;
}
