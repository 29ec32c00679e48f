/*
 * Builds each datagram from its arguments alone, so the same arguments give the same bytes.
 */
#include "PagingPeers.h"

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
