#include "AddrText.h"

#include <arpa/inet.h>

namespace {

// Longest text worth converting: a dotted quad is at most 15 characters, and inet_addr also
// accepts a few longer spellings (leading zeros, trailing blanks). Anything longer is not an
// address of ours.
const int32_t kMaxAddrText = 64;

}  // namespace

in_addr_t AddrTextToNet(const char* pAddr, int32_t nAddrSize)
{
    // Copied out, so that inet_addr, which reads to a NUL, stays inside the caller's buffer.
    char szText[kMaxAddrText];
    int32_t nLen = 0;
    while (nLen < nAddrSize && pAddr[nLen] != '\0') {
        if (nLen == kMaxAddrText - 1) return INADDR_NONE;
        szText[nLen] = pAddr[nLen];
        ++nLen;
    }
    if (nLen == nAddrSize) return INADDR_NONE;  // no NUL inside the buffer
    szText[nLen] = '\0';
    return inet_addr(szText);
}

int32_t ParseDottedQuad(const char* pText, uint32_t* pnAddr)
{
    struct in_addr stAddr;
    if (pText == nullptr || inet_pton(AF_INET, pText, &stAddr) != 1) return -1;
    *pnAddr = stAddr.s_addr;
    return 0;
}

void FillSockAddrIn(in_addr_t nAddr, int32_t nPort, struct sockaddr_in* pSockAddr)
{
    pSockAddr->sin_family = AF_INET;
    pSockAddr->sin_port = htons(static_cast<uint16_t>(nPort & 0xFFFF));
    pSockAddr->sin_addr.s_addr = nAddr;
}
