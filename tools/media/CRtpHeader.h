// Internal to the tools: the fixed RTP header (RFC 3550, section 5.1), read from untrusted
// datagrams and written for the paging sender. Pure functions, safe from every thread.
#ifndef TOLVANE_TOOLS_CRTPHEADER_H
#define TOLVANE_TOOLS_CRTPHEADER_H

#include <cstdint>

struct RtpInfo {
    int nMarker = 0;
    int nPayloadType = 0;
    uint16_t nSeq = 0;
    uint32_t nTimestamp = 0;
    uint32_t nSsrc = 0;
    int nPayloadOffset = 0;  // where the payload starts (after CSRCs and the extension)
    int nPayloadLen = 0;     // payload bytes, padding excluded
};

class CRtpHeader {
public:
    static const int FIXED_SIZE = 12;

    // Reads the header of a datagram of nLen bytes. 0 with *pInfo filled; -1 (pInfo untouched)
    // when the datagram is shorter than its header says, is not version 2, or its padding count
    // is larger than what follows the header. Never reads past pData + nLen.
    static int Parse(const uint8_t* pData, int nLen, RtpInfo* pInfo);
    // Writes a 12-byte header (version 2, no padding, extension or CSRC) from pInfo's marker,
    // payload type, sequence number, timestamp and SSRC. FIXED_SIZE, or -1 when nSize < 12.
    static int Write(const RtpInfo& stInfo, uint8_t* pOut, int nSize);
};

#endif
