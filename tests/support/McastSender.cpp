// Test support: see McastSender.h.
#include "McastSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

McastSender::McastSender(const char* pSrcAddr) : m_strSrc(pSrcAddr), m_nFd(-1)
{
    // Held in a local until both options are set: on a failure m_nFd stays -1, which is what
    // IsOpen and Send test.
    int nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (nFd < 0) return;
    struct in_addr stIf;
    stIf.s_addr = inet_addr(pSrcAddr);
    // Without the loop flag, receivers on this same host would get no copy of what is sent to a
    // group.
    unsigned char cLoop = 1;
    if (setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_IF, &stIf, sizeof(stIf)) != 0 ||
        setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_LOOP, &cLoop, sizeof(cLoop)) != 0) {
        close(nFd);
        return;
    }
    m_nFd = nFd;
}

McastSender::~McastSender()
{
    if (m_nFd >= 0) close(m_nFd);
}

bool McastSender::Send(const std::string& strGroup, int nPort, const void* pData, size_t nLen)
{
    if (m_nFd < 0) return false;
    struct sockaddr_in stTo;
    std::memset(&stTo, 0, sizeof(stTo));
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(static_cast<uint16_t>(nPort));
    stTo.sin_addr.s_addr = inet_addr(strGroup.c_str());
    ssize_t nSent =
        sendto(m_nFd, pData, nLen, 0, reinterpret_cast<struct sockaddr*>(&stTo), sizeof(stTo));
    // A failed sendto returns -1 and so compares unequal, while an empty datagram succeeds with 0
    // == 0.
    return nSent == static_cast<ssize_t>(nLen);
}
