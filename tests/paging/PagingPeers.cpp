#include "PagingPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

Bytes MakeRtp(int nPayload, int nSeq, int nLen) {
    Bytes v(static_cast<size_t>(nLen > 0 ? nLen : 0));
    const uint8_t aHead[4] = {0x80, static_cast<uint8_t>(nPayload & 0x7f),
                              static_cast<uint8_t>((nSeq >> 8) & 0xff),
                              static_cast<uint8_t>(nSeq & 0xff)};
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = i < 4 ? aHead[i] : static_cast<uint8_t>((nSeq * 7 + i) & 0xff);
    }
    return v;
}

McastSender::McastSender(const char* pSrcAddr) : m_strSrc(pSrcAddr), m_nFd(-1) {
    m_nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_nFd < 0) return;
    struct in_addr stIf;
    stIf.s_addr = inet_addr(pSrcAddr);
    setsockopt(m_nFd, IPPROTO_IP, IP_MULTICAST_IF, &stIf, sizeof(stIf));
    unsigned char cLoop = 1;
    setsockopt(m_nFd, IPPROTO_IP, IP_MULTICAST_LOOP, &cLoop, sizeof(cLoop));
}

McastSender::~McastSender() {
    if (m_nFd >= 0) close(m_nFd);
}

bool McastSender::Send(const std::string& strGroup, int nPort, const Bytes& vData) {
    if (m_nFd < 0) return false;
    struct sockaddr_in stTo;
    std::memset(&stTo, 0, sizeof(stTo));
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(static_cast<uint16_t>(nPort));
    stTo.sin_addr.s_addr = inet_addr(strGroup.c_str());
    ssize_t nSent = sendto(m_nFd, vData.data(), vData.size(), 0,
                           reinterpret_cast<struct sockaddr*>(&stTo), sizeof(stTo));
    return nSent == static_cast<ssize_t>(vData.size());
}

LoopbackSink::~LoopbackSink() {
    if (m_nFd >= 0) close(m_nFd);
}

bool LoopbackSink::Open(int nPort) {
    if (m_nFd >= 0) close(m_nFd);
    m_nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_nFd < 0) return false;
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(static_cast<uint16_t>(nPort));
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_nFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(m_nFd);
        m_nFd = -1;
        return false;
    }
    return true;
}

bool LoopbackSink::Recv(Bytes* pOut, int nTimeoutMs) {
    if (m_nFd < 0) return false;
    struct pollfd stPoll = {m_nFd, POLLIN, 0};
    if (poll(&stPoll, 1, nTimeoutMs) != 1) return false;
    static thread_local uint8_t aBuf[65536];
    ssize_t n = recv(m_nFd, aBuf, sizeof(aBuf), MSG_DONTWAIT);
    if (n < 0) return false;
    pOut->assign(aBuf, aBuf + n);
    return true;
}

bool LoopbackSink::StaysEmpty(int nMs) {
    Bytes v;
    return !Recv(&v, nMs);
}
