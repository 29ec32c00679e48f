// Internal to tolvane-page: turns 20-ms frames into RTP packets of one stream: one SSRC, a
// sequence number that goes up by one per packet (wrapping at 65536), a timestamp that goes
// up by the samples of each packet (8 kHz clock), the marker bit on the first packet only.
#ifndef TOLVANE_TOOLS_CRTPPACKETIZER_H
#define TOLVANE_TOOLS_CRTPPACKETIZER_H

#include <cstdint>

class CRtpPacketizer {
public:
    // nPayloadType 0 (PCMU) or 8 (PCMA); the first sequence number and timestamp should be
    // random (RFC 3550, 5.1).
    CRtpPacketizer(int nPayloadType, uint32_t nSsrc, uint16_t nFirstSeq, uint32_t nFirstTimestamp);

    // Writes one packet (12-byte header, then one byte per sample) into pOut. Its length, or -1
    // (nothing written, the stream's counters unchanged) when pOut is too small or the payload
    // type is not G.711.
    int Build(const int16_t* pSamples, int nCount, uint8_t* pOut, int nSize);

    uint16_t GetNextSeq() const { return m_nSeq; }
    uint32_t GetNextTimestamp() const { return m_nTimestamp; }
    uint32_t GetSsrc() const { return m_nSsrc; }

private:
    int m_nPayloadType;
    uint32_t m_nSsrc;
    uint16_t m_nSeq;
    uint32_t m_nTimestamp;
    bool m_bFirst = true;
};

#endif
