// Internal: the relay destination of a listen node as a socket address, derived from the node's
// loopback address text and port.
#ifndef TOLVANE_MODEL_NODETRANSDEST_H
#define TOLVANE_MODEL_NODETRANSDEST_H

#include <netinet/in.h>

#include "AddrText.h"
#include "TolvaneDataNode.h"
#include "zulib.h"

// Recomputes pNode->stTransDest from szTransAddr and nTransPort with the conversion the
// transport makes of the same text and port (AddrText.h): family AF_INET, the low 16 bits of
// the port in network order, the text's address (255.255.255.255 for a text that is not one).
// A negative port has no destination (nTransDestValid 0): the send of such a node is refused
// as before. REQUIRES: pNode not NULL.
inline void RefreshTransDest(TolvaneDataNode* pNode)
{
    zu_memset(&pNode->stTransDest, 0, sizeof(pNode->stTransDest));
    pNode->nTransDestValid = 0;
    if (pNode->nTransPort < 0) {
        return;
    }
    FillSockAddrIn(AddrTextToNet(pNode->szTransAddr, sizeof(pNode->szTransAddr)), pNode->nTransPort,
                   &pNode->stTransDest);
    pNode->nTransDestValid = 1;
}

#endif
