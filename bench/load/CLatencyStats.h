// Internal to the benchmarks: what the sink learned about the measured datagrams of one run.
//
// Every measured datagram is recorded once per arrival with its channel, its sequence number
// within the channel and its one-way latency. From that the class counts, per run:
//   - received: distinct (channel, sequence) pairs that arrived;
//   - lost: expected pairs that never arrived;
//   - duplicates: arrivals of a pair already seen;
//   - reordered: arrivals whose sequence is below the highest already seen on their channel;
//   - out of range: arrivals naming a channel or a sequence that was never sent;
// and the latency percentiles over the first arrival of each pair.
// Not thread-safe: one thread records, and reads only after it has stopped recording.
#ifndef TOLVANE_BENCH_CLATENCYSTATS_H
#define TOLVANE_BENCH_CLATENCYSTATS_H

#include <stdint.h>

#include <vector>

namespace bench {

class CLatencyStats {
public:
    // nExpected datagrams per channel, sequences 0 .. nExpected-1.
    CLatencyStats(uint32_t nChannels, uint32_t nExpected);

    void Record(uint32_t nChannel, uint32_t nSeq, int64_t nLatencyNs);

    uint64_t Expected() const { return static_cast<uint64_t>(m_nChannels) * m_nExpected; }
    uint64_t Received() const { return m_vLatencyNs.size(); }
    uint64_t Lost() const { return Expected() - Received(); }
    uint64_t Duplicates() const { return m_nDuplicates; }
    uint64_t Reordered() const { return m_nReordered; }
    uint64_t OutOfRange() const { return m_nOutOfRange; }

    // Nearest-rank percentile (0 < q <= 1) of the recorded latencies; 0 when none.
    // Sorts the samples on the first call after a Record.
    int64_t Percentile(double q);
    int64_t Max();
    // The recorded latencies in arrival order (sorted once a percentile was asked for).
    const std::vector<int64_t>& Samples() const { return m_vLatencyNs; }

private:
    uint32_t m_nChannels;
    uint32_t m_nExpected;
    std::vector<bool> m_vSeen;           // m_nChannels * m_nExpected bits
    std::vector<int64_t> m_vHighestSeq;  // per channel, -1 before the first arrival
    std::vector<int64_t> m_vLatencyNs;   // one per distinct arrival
    uint64_t m_nDuplicates = 0;
    uint64_t m_nReordered = 0;
    uint64_t m_nOutOfRange = 0;
    bool m_bSorted = true;
};

}  // namespace bench

#endif
