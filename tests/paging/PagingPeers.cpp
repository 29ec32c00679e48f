#include "PagingPeers.h"

#include <cstdio>
#include <fstream>
#include <string>

Bytes MakeRtp(int nPayload, int nSeq, int nLen)
{
    Bytes v(static_cast<size_t>(nLen > 0 ? nLen : 0));
    const uint8_t aHead[4] = {0x80, static_cast<uint8_t>(nPayload & 0x7f),
                              static_cast<uint8_t>((nSeq >> 8) & 0xff),
                              static_cast<uint8_t>(nSeq & 0xff)};
    for (size_t i = 0; i < v.size(); ++i) {
        // Sequence 2 puts 2 * 7 + 4 = 18 at index 4.
        v[i] = i < 4 ? aHead[i] : static_cast<uint8_t>((nSeq * 7 + i) & 0xff);
    }
    return v;
}

int BoundTo(int nPort)
{
    std::ifstream in("/proc/net/udp");
    std::string strLine;
    std::getline(in, strLine);  // the heading
    int nBound = 0;
    char szPort[8];
    std::snprintf(szPort, sizeof(szPort), ":%04X ", nPort);
    while (std::getline(in, strLine)) {
        // "  sl  local_address rem_address ...": the local address is the second field.
        const size_t nLocal = strLine.find(':') + 2;
        if (strLine.compare(nLocal + 8, 6, szPort) == 0) ++nBound;
    }
    return nBound;
}
