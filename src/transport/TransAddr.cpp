#include "TransAddr.h"

#include <arpa/inet.h>
#include <string.h>

namespace {

// Longest text worth converting: a dotted quad is at most 15 characters, and inet_addr also
// accepts a few longer spellings (leading zeros, trailing blanks). Anything longer is not an
// address of ours.
const int32_t kMaxAddrText = 64;

// inet_addr of the text in pAddr's buffer, reading at most nAddrSize bytes of it: the buffer is
// the caller's and need not hold a NUL (a configuration text is cut to 32 bytes upstream, but
// nothing here relies on that).
in_addr_t BoundedInetAddr(const char* pAddr, int32_t nAddrSize)
{
    // Every relayed datagram names the same loopback address: remember the last text converted
    // on this thread and its result, so the hot path compares a few bytes instead of parsing.
    thread_local char t_szLastText[kMaxAddrText] = "";
    thread_local in_addr_t t_nLastAddr = INADDR_NONE;
    char szText[kMaxAddrText];
    int32_t nLen = 0;
    while (nLen < nAddrSize && pAddr[nLen] != '\0') {
        if (nLen == kMaxAddrText - 1) return INADDR_NONE;
        szText[nLen] = pAddr[nLen];
        ++nLen;
    }
    if (nLen == nAddrSize) return INADDR_NONE;  // no NUL inside the buffer
    szText[nLen] = '\0';
    if (t_szLastText[0] != '\0' && strcmp(szText, t_szLastText) == 0) return t_nLastAddr;
    in_addr_t nAddr = inet_addr(szText);
    memcpy(t_szLastText, szText, static_cast<size_t>(nLen) + 1);
    t_nLastAddr = nAddr;
    return nAddr;
}

}  // namespace

int32_t TransStr2SocketAddrIn(const char* pAddr, int32_t nAddrSize, int32_t nPort,
                              struct sockaddr_in* pSockAddr)
{
    if (pSockAddr == nullptr || nPort < 0) return -1;
    pSockAddr->sin_family = AF_INET;
    pSockAddr->sin_port = htons(static_cast<uint16_t>(nPort & 0xFFFF));
    if (pAddr != nullptr && nAddrSize > 0) {
        pSockAddr->sin_addr.s_addr = BoundedInetAddr(pAddr, nAddrSize);
    } else {
        pSockAddr->sin_addr.s_addr = htonl(INADDR_ANY);
    }
    return 0;
}

int32_t TransStr2IpMreq(const char* pAddr, int32_t nAddrSize, int32_t nPort, struct ip_mreq* pMreq)
{
    (void)nPort;
    if (pAddr == nullptr || nAddrSize < 1 || pMreq == nullptr) return -1;
    pMreq->imr_multiaddr.s_addr = BoundedInetAddr(pAddr, nAddrSize);
    pMreq->imr_interface.s_addr = htonl(INADDR_ANY);
    return 0;
}
