#include "TransAddr.h"

#include <arpa/inet.h>

#include "AddrText.h"

int32_t TransStr2SocketAddrIn(const char* pAddr, int32_t nAddrSize, int32_t nPort,
                              struct sockaddr_in* pSockAddr)
{
    if (pSockAddr == nullptr || nPort < 0) return -1;
    const in_addr_t nAddr =
        pAddr != nullptr && nAddrSize > 0 ? AddrTextToNet(pAddr, nAddrSize) : htonl(INADDR_ANY);
    FillSockAddrIn(nAddr, nPort, pSockAddr);
    return 0;
}

int32_t TransStr2IpMreq(const char* pAddr, int32_t nAddrSize, int32_t nPort, struct ip_mreq* pMreq)
{
    (void)nPort;
    if (pAddr == nullptr || nAddrSize < 1 || pMreq == nullptr) return -1;
    pMreq->imr_multiaddr.s_addr = AddrTextToNet(pAddr, nAddrSize);
    pMreq->imr_interface.s_addr = htonl(INADDR_ANY);
    return 0;
}
