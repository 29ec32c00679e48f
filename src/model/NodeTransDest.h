// Internal: the relay destination of a listen node as a socket address, derived from the node's
// loopback address text and port.
#ifndef TOLVANE_MODEL_NODETRANSDEST_H
#define TOLVANE_MODEL_NODETRANSDEST_H

#include <arpa/inet.h>
#include <netinet/in.h>

#include "TolvaneDataNode.h"
#include "zulib.h"

// Recomputes pNode->stTransDest from szTransAddr and nTransPort, the conversion the relay send
// makes of the same text and port: family AF_INET, the low 16 bits of the port in network
// order, inet_addr of the text (255.255.255.255 for a text that is not an address). A negative
// port has no destination (nTransDestValid 0): the send of such a node is refused as before.
// REQUIRES: pNode not NULL, szTransAddr NUL-terminated (every writer of it bounds the copy).
inline void RefreshTransDest(TolvaneDataNode* pNode)
{
    zu_memset(&pNode->stTransDest, 0, sizeof(pNode->stTransDest));
    pNode->nTransDestValid = 0;
    if (pNode->nTransPort < 0) {
        return;
    }
    pNode->stTransDest.sin_family = AF_INET;
    pNode->stTransDest.sin_port = htons(static_cast<uint16_t>(pNode->nTransPort & 0xFFFF));
    pNode->stTransDest.sin_addr.s_addr = inet_addr(pNode->szTransAddr);
    pNode->nTransDestValid = 1;
}

#endif
