#include "CChannelStats.h"

#include "ModelText.h"
#include "zulib.h"

int32_t CChannelStats::ClockRateOf(int32_t nPayloadType)
{
    switch (nPayloadType) {
        case 10:
        case 11: return 44100;  // L16
        case 14:                // MPA
        case 25:
        case 26:
        case 28:
        case 31:
        case 32:
        case 33:
        case 34: return 90000;  // video
        default: break;
    }
    if (nPayloadType >= 96 && nPayloadType <= 127) return 48000;
    return 8000;
}

int32_t CChannelStats::SortUnusual(int32_t nLen, uint32_t nWord0, uint32_t nTimestamp,
                                   uint64_t nStreamKey)
{
    if (nLen < 12 || (nWord0 >> 30) != 2) {
        ++m_stCounters.nNotRtp;
        return 0;
    }
    if (nStreamKey != m_nStreamKey) {
        StartStream(nWord0, nTimestamp, nStreamKey);
        return 0;
    }
    const uint32_t nMax = MaxSeq();
    const uint16_t nDelta = static_cast<uint16_t>(nWord0 - nMax);
    if (nDelta == 1) {
        // In order: the wrap, or the first half of the header changed (marker, payload type).
        SetMaxSeq(nMax + 1, nWord0);
    } else if (nDelta == 0) {
        ++m_stCounters.nDuplicate;
    } else if (nDelta < 0x8000) {
        ++m_stCounters.nGaps;
        SetMaxSeq(nMax + nDelta, nWord0);
    } else {
        ++m_stCounters.nLate;
    }
    return 1;
}

void CChannelStats::StartStream(uint32_t nWord0, uint32_t nTimestamp, uint64_t nStreamKey)
{
    // The datagram that starts this stream is counted already: the old stream's got one less.
    m_stCounters.nLost += LostOf(StreamGot() - 1);
    m_nStreamKey = nStreamKey;
    m_nPayloadType = static_cast<int32_t>((nWord0 >> 16) & 0x7F);
    m_nClockRate = ClockRateOf(m_nPayloadType);
    m_nNsPerTick = 1000000000 / m_nClockRate;
    // The extended sequence number starts in cycle 1, so that a late datagram from before the
    // first one cannot take it below zero.
    m_nBaseSeq = 0x10000u | (nWord0 & 0xFFFFu);
    SetMaxSeq(m_nBaseSeq, nWord0);
    // This datagram is counted already, and is the stream's first.
    m_nStreamBase = m_stCounters.nReceived - m_stCounters.nNotRtp - m_stCounters.nDuplicate - 1;
    m_nLastTimestamp = nTimestamp;
    m_nJitter16 = 0;
}

int64_t CChannelStats::StreamLost() const
{
    return LostOf(StreamGot());
}

int64_t CChannelStats::LostOf(int64_t nGot) const
{
    if (m_nStreamKey == 0) return 0;
    const int64_t nExpected = static_cast<int64_t>(MaxSeq()) - m_nBaseSeq + 1;
    return nExpected > nGot ? nExpected - nGot : 0;
}

void CChannelStats::OnCallOpened(const char* pSender, int64_t nNowNs)
{
    m_nCallStartNs = nNowNs;
    zu_memset(m_szSender, 0, sizeof(m_szSender));
    if (pSender != nullptr) ModelCopyText(m_szSender, pSender, sizeof(m_szSender));
}

void CChannelStats::AddTo(TolvaneStatusCounters* pTotal) const
{
    const int64_t* pFrom = &m_stCounters.nReceived;
    int64_t* pTo = &pTotal->nReceived;
    for (uint32_t k = 0; k < sizeof(TolvaneStatusCounters) / sizeof(int64_t); ++k) {
        pTo[k] += pFrom[k];
    }
    pTotal->nLost += StreamLost();
}

void CChannelStats::Fill(TolvaneChannelStatus* pOut) const
{
    zu_memset(&pOut->stCounters, 0, sizeof(pOut->stCounters));
    AddTo(&pOut->stCounters);
    zu_memset(pOut->szSender, 0, sizeof(pOut->szSender));
    ModelCopyText(pOut->szSender, m_szSender, sizeof(pOut->szSender));
    pOut->nOpenErrno = m_nOpenErrno;
    const bool bStream = m_nStreamKey != 0;
    pOut->nSsrc = ntohl(static_cast<uint32_t>(m_nStreamKey));
    pOut->nPayloadType = bStream ? m_nPayloadType : -1;
    pOut->nCallStartMs = m_nCallStartNs / 1000000;
    pOut->nLastDatagramMs = m_nLastNs / 1000000;
    pOut->nClockRate = bStream ? m_nClockRate : 0;
    // Times 16 in ns: / 16,000 gives microseconds.
    pOut->nJitterUs = bStream ? static_cast<int32_t>(m_nJitter16 / 16000) : 0;
}
