// Internal to the building rig: one phone's sink, where that phone's daemon relays.
//
// Binds 127.0.0.1 on every loopback port the daemon may relay to and checks every datagram
// that arrives against the BuildingDatagram it should be: intact datagrams are counted per
// page and channel (sequence numbers seen, duplicates, the ports they came to, the first and
// last arrival), altered ones are counted apart, datagrams without a stamp as foreign. The
// phone itself never binds these ports. Nothing is judged here: Dump writes the counts, and
// the rig compares them with what the sender sent and what the phone was told.
//
// Single-threaded: Run owns the sockets and the counts until SIGTERM or SIGINT; SIGUSR1
// writes the counts so far to the dump file (replaced whole, never half written).
#ifndef TOLVANE_BENCH_CRELAYSINK_H
#define TOLVANE_BENCH_CRELAYSINK_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace building {

class CRelaySink {
public:
    explicit CRelaySink(std::string strDumpPath);
    ~CRelaySink();
    CRelaySink(const CRelaySink&) = delete;
    CRelaySink& operator=(const CRelaySink&) = delete;

    // Binds every port on 127.0.0.1. 0, or -1 with a message on stderr.
    int Open(const std::vector<uint16_t>& vPorts);
    // Receives until SIGTERM or SIGINT, then writes a last dump. 0, or -1 when the signals or
    // the wait failed. REQUIRES: Open returned 0.
    int Run();

private:
    struct KeyStats {
        uint32_t nPage = 0;
        uint32_t nChannel = 0;
        uint64_t nReceived = 0;     // intact arrivals, duplicates included
        uint64_t nDuplicates = 0;
        uint64_t nOutOfRange = 0;   // sequence numbers past the bitmap
        uint32_t nFirstSeq = 0;     // of the first arrival
        uint32_t nMinSeq = UINT32_MAX;
        uint32_t nMaxSeq = 0;
        int64_t nFirstNs = 0;
        int64_t nLastNs = 0;
        uint32_t nPortMask = 0;     // bit i: arrived on the i-th port given to Open
        std::vector<uint8_t> vSeen;
    };

    void Drain(size_t nPortIndex);
    void Count(const unsigned char* pBuf, size_t nSize, size_t nPortIndex, int64_t nArrivalNs);
    int Dump();
    std::string DumpText() const;

    static const uint32_t kSeqLimit = 1u << 16;  // per page and channel; minutes of a page
    static const size_t kKeyLimit = 4096;        // pages x channels kept

    std::string m_strDumpPath;
    std::vector<int> m_vSockets;
    std::vector<uint16_t> m_vPorts;
    std::map<uint64_t, KeyStats> m_mapKeys;
    uint64_t m_nAltered = 0;
    uint64_t m_nForeign = 0;
    uint64_t m_nKeyOverflow = 0;
    uint64_t m_nDumps = 0;
    std::map<uint64_t, uint64_t> m_mapAltered;   // altered arrivals per page and channel
};

}  // namespace building

#endif
