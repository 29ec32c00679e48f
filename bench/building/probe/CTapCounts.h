// Internal to the building rig: the accounting of the interface tap.
//
// Takes IPv4 packets as the tap captured them (from the IP header on, with their direction
// and kernel time): UDP datagrams that arrive for a multicast group are counted per group and
// port (first and last arrival), IGMP queries that arrive are counted with their times, and
// the group records of the IGMP reports the phone sends (IGMPv3 records, IGMPv2 reports and
// leaves) are kept in order with their times. Bytes that do not parse as what they claim are
// counted as malformed and never read past. Not thread-safe: the tap's one thread owns it.
#ifndef TOLVANE_BENCH_CTAPCOUNTS_H
#define TOLVANE_BENCH_CTAPCOUNTS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace building {

struct GroupRecord {
    int64_t nNs;
    uint8_t nType;    // IGMPv3 record type 1..6, or 0x16 / 0x17 for an IGMPv2 report / leave
    uint32_t nGroup;  // network order
    uint16_t nSources;
};

class CTapCounts {
public:
    // One IPv4 packet of nSize bytes, sent by the phone (bOutgoing) or to it, at nNs.
    void Take(const unsigned char* pPacket, size_t nSize, bool bOutgoing, int64_t nNs);

    const std::vector<GroupRecord>& Records() const { return m_vRecords; }
    uint64_t Queries() const { return m_nQueries; }
    uint64_t ReportPackets() const { return m_nReportPackets; }
    uint64_t Malformed() const { return m_nMalformed; }
    // Datagrams that arrived for group (network order) and port.
    uint64_t Forwarded(uint32_t nGroup, uint16_t nPort) const;

    // The counts as one JSON object, dump number nDump.
    std::string DumpText(uint64_t nDump) const;

    static const size_t kEventLimit = 65536;  // records and query times kept

private:
    struct GroupStats {
        uint64_t nCount = 0;
        int64_t nFirstNs = 0;
        int64_t nLastNs = 0;
    };

    void TakeIgmp(const unsigned char* pIgmp, size_t nSize, bool bOutgoing, int64_t nNs);
    void AddRecord(int64_t nNs, uint8_t nType, uint32_t nGroup, uint16_t nSources);

    std::map<uint64_t, GroupStats> m_mapGroups;  // key: group (network order) << 16 | port
    std::vector<int64_t> m_vQueryNs;
    uint64_t m_nQueries = 0;
    uint64_t m_nReportPackets = 0;
    std::vector<GroupRecord> m_vRecords;
    uint64_t m_nDropped = 0;  // records past kEventLimit
    uint64_t m_nMalformed = 0;
};

}  // namespace building

#endif
