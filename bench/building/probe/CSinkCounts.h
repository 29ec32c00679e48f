// Internal to the building rig: the accounting of one phone's sink.
//
// Takes every datagram that arrived at a loopback port and sorts it: intact page datagrams are
// counted per page and channel (sequence numbers seen, duplicates, ports, first and last
// arrival), altered ones (a page stamp, but any byte not the one the stamp implies, or the
// wrong length) are counted apart, and datagrams without a stamp as foreign. Summaries turns
// the sequence numbers seen into what the rig judges: how many distinct ones, how many are
// missing between the lowest and the highest, in how many gaps, and the longest gap.
// Not thread-safe: the sink's one thread owns it.
#ifndef TOLVANE_BENCH_CSINKCOUNTS_H
#define TOLVANE_BENCH_CSINKCOUNTS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace building {

struct SeqSummary {
    uint32_t nPage = 0;
    uint32_t nChannel = 0;
    uint64_t nReceived = 0;  // intact arrivals, duplicates included
    uint64_t nUnique = 0;    // distinct sequence numbers
    uint64_t nDuplicates = 0;
    uint64_t nOutOfRange = 0;  // sequence numbers too large to keep
    uint64_t nAltered = 0;     // altered arrivals that still named this page and channel
    uint32_t nFirstSeq = 0;    // of the first arrival
    uint32_t nMinSeq = 0;
    uint32_t nMaxSeq = 0;
    uint64_t nMissing = 0;  // between nMinSeq and nMaxSeq
    uint64_t nHoles = 0;    // runs of missing ones
    uint64_t nMaxHole = 0;
    uint32_t nMaxHoleAfter = 0;  // the sequence number before the longest run
    int64_t nFirstNs = 0;
    int64_t nLastNs = 0;
    uint32_t nPortMask = 0;  // bit i: arrived on port index i
};

class CSinkCounts {
public:
    // Sorts one datagram (nSize is its real length, which may exceed what pBuf holds when it
    // is larger than kMaxDatagramSize; pBuf then holds the first kMaxDatagramSize bytes) that
    // arrived at port index nPortIndex (< 32) at nArrivalNs.
    void Count(const unsigned char* pBuf, size_t nSize, size_t nPortIndex, int64_t nArrivalNs);

    // One summary per page and channel with an intact arrival, ordered by page, then channel.
    std::vector<SeqSummary> Summaries() const;
    uint64_t Altered() const { return m_nAltered; }
    uint64_t Foreign() const { return m_nForeign; }
    uint64_t KeyOverflow() const { return m_nKeyOverflow; }

    // The counts as one JSON object, dump number nDump, ports by their numbers.
    std::string DumpText(uint64_t nDump, const std::vector<uint16_t>& vPorts) const;

    static const uint32_t kSeqLimit = 1u << 16;  // per page and channel; minutes of a page
    static const size_t kKeyLimit = 4096;        // pages x channels kept

private:
    struct KeyStats {
        SeqSummary stSum;  // the running counts; the gap fields filled by Summaries
        std::vector<uint8_t> vSeen;
    };

    std::map<uint64_t, KeyStats> m_mapKeys;
    std::map<uint64_t, uint64_t> m_mapAltered;  // altered arrivals per page and channel
    uint64_t m_nAltered = 0;
    uint64_t m_nForeign = 0;
    uint64_t m_nKeyOverflow = 0;
};

}  // namespace building

#endif
