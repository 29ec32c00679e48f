// Internal to the building rig: one phone's sink, where that phone's daemon relays.
//
// Binds 127.0.0.1 on every loopback port the daemon may relay to and hands every datagram
// that arrives, with its kernel receive time, to CSinkCounts. The phone itself never binds
// these ports. Nothing is judged here: Dump writes the counts, and the rig compares them with
// what the sender sent and what the phone was told.
//
// Single-threaded: Run owns the sockets and the counts until SIGTERM or SIGINT; SIGUSR1
// writes the counts so far to the dump file (replaced whole, never half written).
#ifndef TOLVANE_BENCH_CRELAYSINK_H
#define TOLVANE_BENCH_CRELAYSINK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "CSinkCounts.h"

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
    void Drain(size_t nPortIndex);
    int Dump();

    std::string m_strDumpPath;
    std::vector<int> m_vSockets;
    std::vector<uint16_t> m_vPorts;
    CSinkCounts m_stCounts;
    uint64_t m_nDumps = 0;
};

}  // namespace building

#endif
