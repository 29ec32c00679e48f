// Internal to tolvane-page: turns 20-ms frames into RTP packets of one stream: one SSRC, a
// sequence number that goes up by one per packet (wrapping at 65536), a timestamp that goes
// up by the RTP clock ticks of each packet, the marker bit on the first packet only.
#ifndef TOLVANE_TOOLS_CRTPPACKETIZER_H
#define TOLVANE_TOOLS_CRTPPACKETIZER_H

#include <cstdint>

class CRtpPacketizer {
public:
    // nPayloadType 0..127; the first sequence number and timestamp should be random
    // (RFC 3550, 5.1).
    CRtpPacketizer(int nPayloadType, uint32_t nSsrc, uint16_t nFirstSeq, uint32_t nFirstTimestamp);

    // Writes one packet (12-byte header, then one byte per sample) into pOut. Its length, or -1
    // (nothing written, the stream's counters unchanged) when pOut is too small or the payload
    // type is not G.711.
    int Build(const int16_t* pSamples, int nCount, uint8_t* pOut, int nSize);
    // Writes one packet of an already encoded payload of nLen bytes, then advances the
    // timestamp by nTicks (the frame's length on the codec's RTP clock: 160 per 20 ms for G.711
    // and G.722, 960 for Opus). Its length, or -1 as Build.
    int BuildPayload(const uint8_t* pPayload, int nLen, uint32_t nTicks, uint8_t* pOut, int nSize);

    uint16_t GetNextSeq() const { return m_nSeq; }
    uint32_t GetNextTimestamp() const { return m_nTimestamp; }
    uint32_t GetSsrc() const { return m_nSsrc; }

private:
    void WriteHeader(uint8_t* pOut, int nSize) const;
    void Advance(uint32_t nTicks);

    int m_nPayloadType;
    uint32_t m_nSsrc;
    uint16_t m_nSeq;
    uint32_t m_nTimestamp;
    bool m_bFirst = true;
};

#endif
