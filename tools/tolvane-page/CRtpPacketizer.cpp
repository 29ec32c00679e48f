/*
 * Puts an RTP header in front of each payload and keeps the running state of the stream. Build
 * encodes G.711 samples straight into the packet, while BuildPayload copies bytes that are already
 * encoded. Both check their arguments first, write the header from the current counters and only
 * then call Advance, so a refused call uses up no sequence number.
 */
#include "CRtpPacketizer.h"

#include <cstring>

#include "CG711.h"
#include "CRtpHeader.h"

CRtpPacketizer::CRtpPacketizer(int nPayloadType, uint32_t nSsrc, uint16_t nFirstSeq,
                               uint32_t nFirstTimestamp)
    : m_nPayloadType(nPayloadType), m_nSsrc(nSsrc), m_nSeq(nFirstSeq), m_nTimestamp(nFirstTimestamp)
{
}

int CRtpPacketizer::Build(const int16_t* pSamples, int nCount, uint8_t* pOut, int nSize)
{
    if (pSamples == nullptr || pOut == nullptr || nCount < 0) return -1;
    if (nSize < CRtpHeader::FIXED_SIZE + nCount) return -1;
    if (!CG711::IsG711(m_nPayloadType)) return -1;
    WriteHeader(pOut, nSize);
    CG711::Encode(m_nPayloadType, pSamples, pOut + CRtpHeader::FIXED_SIZE, nCount);
    Advance(static_cast<uint32_t>(nCount));  // one G.711 sample is one tick
    return CRtpHeader::FIXED_SIZE + nCount;
}

int CRtpPacketizer::BuildPayload(const uint8_t* pPayload, int nLen, uint32_t nTicks, uint8_t* pOut,
                                 int nSize)
{
    if (pPayload == nullptr || pOut == nullptr || nLen < 0) return -1;
    if (nSize < CRtpHeader::FIXED_SIZE + nLen) return -1;
    WriteHeader(pOut, nSize);
    std::memcpy(pOut + CRtpHeader::FIXED_SIZE, pPayload, static_cast<size_t>(nLen));
    Advance(nTicks);
    return CRtpHeader::FIXED_SIZE + nLen;
}

void CRtpPacketizer::WriteHeader(uint8_t* pOut, int nSize) const
{
    RtpInfo stInfo;
    stInfo.nMarker = m_bFirst ? 1 : 0;
    stInfo.nPayloadType = m_nPayloadType;
    stInfo.nSeq = m_nSeq;
    stInfo.nTimestamp = m_nTimestamp;
    stInfo.nSsrc = m_nSsrc;
    CRtpHeader::Write(stInfo, pOut, nSize);
}

// Prepares the state for the next packet, so it must follow WriteHeader. With 160 ticks a packet,
// timestamps run 1000, 1160, 1320; being unsigned, they wrap past 32 bits.
void CRtpPacketizer::Advance(uint32_t nTicks)
{
    m_bFirst = false;
    ++m_nSeq;  // uint16_t: wraps at 65536
    m_nTimestamp += nTicks;
}
