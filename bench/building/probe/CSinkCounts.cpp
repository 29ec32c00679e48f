// Internal to the building rig: the sink's accounting.
#include "CSinkCounts.h"

#include <stdio.h>

#include <algorithm>

#include "BuildingDatagram.h"

namespace building {

namespace {

// Turns a stream of received datagrams into loss figures per page and channel. Count files each
// datagram as foreign, altered or intact, and for intact ones marks the sequence number in a
// per-key table of seen flags. Summaries later walks those flags to find the gaps, and DumpText
// prints its result as JSON. Both maps share one key, the page in the high 32 bits and the channel
// in the low, so page 2 channel 3 is 0x200000003 and map order is page, then channel.
uint64_t KeyOf(uint32_t nPage, uint32_t nChannel)
{
    return (static_cast<uint64_t>(nPage) << 32) | nChannel;
}

}  // namespace

void CSinkCounts::Count(const unsigned char* pBuf, size_t nSize, size_t nPortIndex,
                        int64_t nArrivalNs)
{
    PageStamp stStamp;
    // The size is capped because pBuf holds no more than kMaxDatagramSize bytes of a longer
    // datagram; the stamp of such a one can still be read.
    if (!ReadStamp(pBuf, std::min(nSize, kMaxDatagramSize), &stStamp)) {
        ++m_nForeign;
        return;
    }
    const uint64_t nKey = KeyOf(stStamp.nPage, stStamp.nChannel);
    if (nSize > kMaxDatagramSize || !IsIntact(pBuf, nSize, stStamp)) {
        ++m_nAltered;
        // An altered stamp can name any page and channel, so new keys stop at kKeyLimit while
        // known ones go on counting. m_nAltered has the full total either way.
        if (m_mapAltered.size() < kKeyLimit || m_mapAltered.count(nKey) != 0) ++m_mapAltered[nKey];
        return;
    }
    auto it = m_mapKeys.find(nKey);
    if (it == m_mapKeys.end()) {
        if (m_mapKeys.size() >= kKeyLimit) {
            // Counts datagrams, not keys: each further intact arrival for a key that found no room
            // adds one.
            ++m_nKeyOverflow;
            return;
        }
        it = m_mapKeys.emplace(nKey, KeyStats()).first;
        SeqSummary& stNew = it->second.stSum;
        stNew.nPage = stStamp.nPage;
        stNew.nChannel = stStamp.nChannel;
        stNew.nFirstSeq = stStamp.nSeq;
        stNew.nFirstNs = nArrivalNs;
        // Starts at the top so that the first sequence number in range lowers it; Summaries puts 0
        // back if none came.
        stNew.nMinSeq = UINT32_MAX;
    }
    KeyStats& stKey = it->second;
    SeqSummary& stSum = stKey.stSum;
    // Counted before the range and duplicate tests, so nReceived is always nUnique + nDuplicates +
    // nOutOfRange.
    ++stSum.nReceived;
    stSum.nLastNs = nArrivalNs;
    if (nPortIndex < 32) stSum.nPortMask |= 1u << nPortIndex;
    // Bounds vSeen: without this, one huge sequence number would make the resize below ask for
    // gigabytes.
    if (stStamp.nSeq >= kSeqLimit) {
        ++stSum.nOutOfRange;
        return;
    }
    if (stKey.vSeen.size() <= stStamp.nSeq) {
        // Doubling keeps growth cheap when numbers arrive in order: size 8 and number 8 give 16. A
        // jump to 100 gives 101.
        stKey.vSeen.resize(std::max<size_t>(stStamp.nSeq + 1, stKey.vSeen.size() * 2), 0);
    }
    if (stKey.vSeen[stStamp.nSeq] != 0) {
        ++stSum.nDuplicates;
        return;
    }
    stKey.vSeen[stStamp.nSeq] = 1;
    ++stSum.nUnique;
    if (stStamp.nSeq < stSum.nMinSeq) stSum.nMinSeq = stStamp.nSeq;
    if (stStamp.nSeq > stSum.nMaxSeq) stSum.nMaxSeq = stStamp.nSeq;
}

std::vector<SeqSummary> CSinkCounts::Summaries() const
{
    std::vector<SeqSummary> vOut;
    for (const auto& stEntry : m_mapKeys) {
        const KeyStats& stKey = stEntry.second;
        // The gap fields are filled in a copy, so the running counts stay untouched and a summary
        // can be taken again at each dump.
        SeqSummary stSum = stKey.stSum;
        auto itAltered = m_mapAltered.find(stEntry.first);
        if (itAltered != m_mapAltered.end()) stSum.nAltered = itAltered->second;
        if (stSum.nUnique == 0) {
            // Only out-of-range sequence numbers arrived: there is no range to look into.
            stSum.nMinSeq = 0;
            vOut.push_back(stSum);
            continue;
        }
        uint64_t nRun = 0;
        // Both ends of the range were seen, so each hole lies between two arrivals; losses before
        // the lowest or after the highest do not show here. With 3, 4, 7 and 9 seen, 3 are missing
        // in 2 holes, and the longest is 2 after number 4 (s = 6, nRun = 2). Of equally long holes
        // the first is kept.
        for (uint32_t s = stSum.nMinSeq; s <= stSum.nMaxSeq; ++s) {
            if (stKey.vSeen[s] != 0) {
                nRun = 0;
                continue;
            }
            ++stSum.nMissing;
            if (nRun++ == 0) ++stSum.nHoles;
            if (nRun > stSum.nMaxHole) {
                stSum.nMaxHole = nRun;
                stSum.nMaxHoleAfter = s - static_cast<uint32_t>(nRun);
            }
        }
        vOut.push_back(stSum);
    }
    return vOut;
}

std::string CSinkCounts::DumpText(uint64_t nDump, const std::vector<uint16_t>& vPorts) const
{
    std::string strOut;
    char aLine[512];
    snprintf(aLine, sizeof(aLine),
             "{\"dump\": %llu, \"altered\": %llu, \"foreign\": %llu, \"key_overflow\": %llu, "
             "\"keys\": [",
             static_cast<unsigned long long>(nDump), static_cast<unsigned long long>(m_nAltered),
             static_cast<unsigned long long>(m_nForeign),
             static_cast<unsigned long long>(m_nKeyOverflow));
    strOut += aLine;
    bool bFirst = true;
    for (const SeqSummary& stSum : Summaries()) {
        snprintf(aLine, sizeof(aLine),
                 "%s{\"page\": %u, \"channel\": %u, \"received\": %llu, \"unique\": %llu, "
                 "\"duplicates\": %llu, \"out_of_range\": %llu, \"altered\": %llu, "
                 "\"first_seq\": %u, \"min_seq\": %u, \"max_seq\": %u, \"missing\": %llu, "
                 "\"holes\": %llu, \"max_hole\": %llu, \"max_hole_after\": %u, "
                 "\"first_ns\": %lld, \"last_ns\": %lld, \"ports\": [",
                 bFirst ? "" : ", ", stSum.nPage, stSum.nChannel,
                 static_cast<unsigned long long>(stSum.nReceived),
                 static_cast<unsigned long long>(stSum.nUnique),
                 static_cast<unsigned long long>(stSum.nDuplicates),
                 static_cast<unsigned long long>(stSum.nOutOfRange),
                 static_cast<unsigned long long>(stSum.nAltered), stSum.nFirstSeq, stSum.nMinSeq,
                 stSum.nMaxSeq, static_cast<unsigned long long>(stSum.nMissing),
                 static_cast<unsigned long long>(stSum.nHoles),
                 static_cast<unsigned long long>(stSum.nMaxHole), stSum.nMaxHoleAfter,
                 static_cast<long long>(stSum.nFirstNs), static_cast<long long>(stSum.nLastNs));
        strOut += aLine;
        bool bFirstPort = true;
        // The mask has 32 bits, and a shift by 32 or more would be undefined. With mask 5, the
        // first and third ports are printed.
        for (size_t i = 0; i < vPorts.size() && i < 32; ++i) {
            if ((stSum.nPortMask & (1u << i)) == 0) continue;
            snprintf(aLine, sizeof(aLine), "%s%u", bFirstPort ? "" : ", ", vPorts[i]);
            strOut += aLine;
            bFirstPort = false;
        }
        strOut += "]}";
        bFirst = false;
    }
    strOut += "]}\n";
    return strOut;
}

}  // namespace building
