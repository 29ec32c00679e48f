// Internal: conversions from the dotted-quad texts and host-order ports that the listen nodes
// keep to the records of the socket interface (the text read by AddrTextToNet, src/base), and
// the size filter of received datagrams. No lock, no log line, no state; safe from any thread.
// None of them runs per relayed datagram: the relay sends to the socket address that each
// listen node keeps converted.
#ifndef TOLVANE_TRANSPORT_TRANSADDR_H
#define TOLVANE_TRANSPORT_TRANSADDR_H

#include <netinet/in.h>
#include <stdint.h>

// Fills the family AF_INET, the low 16 bits of nPort in network order and the address: the
// text pAddr (a buffer of nAddrSize bytes) when pAddr is not NULL and nAddrSize > 0, else any
// (INADDR_ANY). A text that is not a dotted quad, or that has no NUL within nAddrSize bytes,
// gives 255.255.255.255. The 8 padding bytes are left as they are: the caller clears the record.
// 0, or -1 (nothing written) when pSockAddr is NULL or nPort is negative.
int32_t TransStr2SocketAddrIn(const char* pAddr, int32_t nAddrSize, int32_t nPort,
                              struct sockaddr_in* pSockAddr);

// Fills a membership request: group pAddr (as above), interface any, so the system chooses it.
// nPort is not used. 0, or -1 (nothing written) when pAddr or pMreq is NULL or nAddrSize < 1.
int32_t TransStr2IpMreq(const char* pAddr, int32_t nAddrSize, int32_t nPort, struct ip_mreq* pMreq);

// 0 for the sizes that cannot be an RTP packet of ours (28, 44, 48, 52, 68, 72), 1 for every
// other size, 0 included. Inline: every received datagram is checked.
inline int32_t IsRecvValidSize(int32_t nSize)
{
    switch (nSize) {
        case 28:
        case 44:
        case 48:
        case 52:
        case 68:
        case 72: return 0;
        default: return 1;
    }
}

#endif
