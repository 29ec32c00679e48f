// Internal to the benchmarks: loss, duplicate, reordering and latency accounting of one run.
#include "CLatencyStats.h"

#include <algorithm>
#include <cmath>

namespace bench {

CLatencyStats::CLatencyStats(uint32_t nChannels, uint32_t nExpected)
    : m_nChannels(nChannels),
      m_nExpected(nExpected),
      m_vSeen(static_cast<size_t>(nChannels) * nExpected, false),
      m_vHighestSeq(nChannels, -1)
{
    m_vLatencyNs.reserve(m_vSeen.size());
}

void CLatencyStats::Record(uint32_t nChannel, uint32_t nSeq, int64_t nLatencyNs)
{
    if (nChannel >= m_nChannels || nSeq >= m_nExpected) {
        ++m_nOutOfRange;
        return;
    }
    size_t nBit = static_cast<size_t>(nChannel) * m_nExpected + nSeq;
    if (m_vSeen[nBit]) {
        ++m_nDuplicates;
        return;
    }
    m_vSeen[nBit] = true;
    if (static_cast<int64_t>(nSeq) < m_vHighestSeq[nChannel]) {
        ++m_nReordered;
    } else {
        m_vHighestSeq[nChannel] = nSeq;
    }
    m_vLatencyNs.push_back(nLatencyNs);
    m_bSorted = false;
}

int64_t CLatencyStats::Percentile(double q)
{
    if (m_vLatencyNs.empty()) return 0;
    if (!m_bSorted) {
        std::sort(m_vLatencyNs.begin(), m_vLatencyNs.end());
        m_bSorted = true;
    }
    // Nearest rank: the smallest sample with at least q of all samples at or below it.
    double fRank = std::ceil(q * static_cast<double>(m_vLatencyNs.size()));
    size_t nRank = fRank < 1.0 ? 1 : static_cast<size_t>(fRank);
    nRank = std::min(nRank, m_vLatencyNs.size());
    return m_vLatencyNs[nRank - 1];
}

int64_t CLatencyStats::Max()
{
    return Percentile(1.0);
}

}  // namespace bench
