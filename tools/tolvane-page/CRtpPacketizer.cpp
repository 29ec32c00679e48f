#include "CRtpPacketizer.h"

#include "CG711.h"
#include "CRtpHeader.h"

CRtpPacketizer::CRtpPacketizer(int nPayloadType, uint32_t nSsrc, uint16_t nFirstSeq,
                               uint32_t nFirstTimestamp)
    : m_nPayloadType(nPayloadType),
      m_nSsrc(nSsrc),
      m_nSeq(nFirstSeq),
      m_nTimestamp(nFirstTimestamp) {}

int CRtpPacketizer::Build(const int16_t* pSamples, int nCount, uint8_t* pOut, int nSize) {
    if (pSamples == nullptr || pOut == nullptr || nCount < 0) return -1;
    if (nSize < CRtpHeader::FIXED_SIZE + nCount) return -1;
    if (!CG711::IsG711(m_nPayloadType)) return -1;
    RtpInfo info;
    info.nMarker = m_bFirst ? 1 : 0;
    info.nPayloadType = m_nPayloadType;
    info.nSeq = m_nSeq;
    info.nTimestamp = m_nTimestamp;
    info.nSsrc = m_nSsrc;
    CRtpHeader::Write(info, pOut, nSize);
    CG711::Encode(m_nPayloadType, pSamples, pOut + CRtpHeader::FIXED_SIZE, nCount);
    m_bFirst = false;
    ++m_nSeq;  // uint16_t: wraps at 65536
    m_nTimestamp += static_cast<uint32_t>(nCount);
    return CRtpHeader::FIXED_SIZE + nCount;
}
