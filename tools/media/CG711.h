// Internal to the tools (phone simulator, paging sender): G.711 companding, µ-law (RTP payload
// type 0, PCMU) and A-law (payload type 8, PCMA), between 16-bit linear PCM and one byte per
// sample. Pure functions, safe from every thread.
#ifndef TOLVANE_TOOLS_CG711_H
#define TOLVANE_TOOLS_CG711_H

#include <cstdint>

class CG711 {
public:
    static const int PAYLOAD_PCMU = 0;
    static const int PAYLOAD_PCMA = 8;

    static uint8_t EncodeUlaw(int16_t nSample);
    static int16_t DecodeUlaw(uint8_t cCode);
    static uint8_t EncodeAlaw(int16_t nSample);
    static int16_t DecodeAlaw(uint8_t cCode);

    // Encodes or decodes nCount samples for payload type nPayloadType (PAYLOAD_PCMU or
    // PAYLOAD_PCMA). 0, or -1 for any other payload type or a missing buffer (nothing written).
    static int Encode(int nPayloadType, const int16_t* pIn, uint8_t* pOut, int nCount);
    static int Decode(int nPayloadType, const uint8_t* pIn, int16_t* pOut, int nCount);
    // True for the two payload types above.
    static bool IsG711(int nPayloadType);
    // "PCMU", "PCMA", or "PT<n>" written into a static table for n in 0..127; "?" otherwise.
    static const char* PayloadName(int nPayloadType);
};

#endif
