// Internal to the building rig: what passes one phone's network interface.
//
// A packet socket on the interface sees every IPv4 packet the switch forwards to it, whether
// or not the phone has joined its group, and every packet the phone sends. The tap counts the
// UDP datagrams that arrive per multicast group and port (first and last arrival, kernel
// receive time), the IGMP queries that arrive, and the group records of the IGMP reports the
// phone sends (joins, leaves, answers to queries), each with its time. That is how the rig
// sees that the switch stops forwarding a group once the phone has left it.
//
// Single-threaded: Run owns the socket and the counts until SIGTERM or SIGINT; SIGUSR1 writes
// the counts so far to the dump file.
#ifndef TOLVANE_BENCH_CVETHTAP_H
#define TOLVANE_BENCH_CVETHTAP_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace building {

class CVethTap {
public:
    explicit CVethTap(std::string strDumpPath);
    ~CVethTap();
    CVethTap(const CVethTap&) = delete;
    CVethTap& operator=(const CVethTap&) = delete;

    // Opens the packet socket on interface szDevice. 0, or -1 with a message on stderr.
    int Open(const char* szDevice);
    // Captures until SIGTERM or SIGINT, then writes a last dump. 0, or -1 on a failure.
    // REQUIRES: Open returned 0.
    int Run();

private:
    struct GroupStats {
        uint64_t nCount = 0;
        int64_t nFirstNs = 0;
        int64_t nLastNs = 0;
    };
    struct ReportRecord {
        int64_t nNs;
        uint8_t nType;      // IGMPv3 record type 1..6, or 0x16 / 0x17 for IGMPv2
        uint32_t nGroup;    // network order
        uint16_t nSources;
    };

    // Counts one IPv4 packet (pPacket, nSize bytes from the IP header on). Bytes that do not
    // parse are counted as malformed and otherwise ignored.
    void Take(const unsigned char* pPacket, size_t nSize, bool bOutgoing, int64_t nNs);
    void TakeIgmp(const unsigned char* pIgmp, size_t nSize, bool bOutgoing, int64_t nNs);
    void AddRecord(int64_t nNs, uint8_t nType, uint32_t nGroup, uint16_t nSources);
    std::string DumpText() const;
    int Dump();

    static const size_t kEventLimit = 65536;

    std::string m_strDumpPath;
    int m_nSocket = -1;
    std::map<uint64_t, GroupStats> m_mapGroups;   // key: group (network order) << 16 | port
    std::vector<int64_t> m_vQueryNs;
    uint64_t m_nQueries = 0;
    uint64_t m_nReportPackets = 0;
    std::vector<ReportRecord> m_vRecords;
    uint64_t m_nDropped = 0;                      // records past kEventLimit
    uint64_t m_nMalformed = 0;
    uint64_t m_nDumps = 0;
};

}  // namespace building

#endif
