// Internal to the building rig: what passes one phone's network interface.
//
// A packet socket on the interface sees every IPv4 packet the switch forwards to it, whether
// or not the phone has joined its group, and every packet the phone sends; CTapCounts counts
// them (datagrams per group, IGMP queries, the group records of the phone's reports, each with
// its kernel time). That is how the rig sees that the switch stops forwarding a group once the
// phone has left it.
//
// Single-threaded: Run owns the socket and the counts until SIGTERM or SIGINT; SIGUSR1 writes
// the counts so far to the dump file.
#ifndef TOLVANE_BENCH_CVETHTAP_H
#define TOLVANE_BENCH_CVETHTAP_H

#include <stdint.h>

#include <string>

#include "CTapCounts.h"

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
    int Dump();

    std::string m_strDumpPath;
    int m_nSocket = -1;
    CTapCounts m_stCounts;
    uint64_t m_nDumps = 0;
};

}  // namespace building

#endif
