// tolvaned: the host daemon of libtolvane.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <string>

#include "CFdLimit.h"
#include "CHostDaemon.h"
#include "CHostOptions.h"
#include "zulog.h"
#include "zulog_host.h"

namespace {

int Run(int argc, char** argv)
{
    HostOptions stOptions;
    std::string strError;
    if (CHostOptions::Parse(argc, argv, &stOptions, &strError) != 0) {
        std::fprintf(stderr, "tolvaned: %s\n%s", strError.c_str(), CHostOptions::Usage());
        return 2;
    }
    if (stOptions.bHelp) {
        std::fputs(CHostOptions::Usage(), stdout);
        return 0;
    }
    if (stOptions.bReload) return CHostDaemon::SendReload(stOptions);

    zu_log_reset_level(stOptions.nLogLevel);
    if (stOptions.bSyslog) zu_log_use_syslog(1, "tolvaned");
    // Before the library opens anything: every channel needs its listen and relay socket.
    std::string strNote;
    if (CFdLimit::RaiseSoftToHard(&strNote) == 0) {
        zu_log_info(TOLVANE_LOG_PREFIX "%s", "main", __LINE__, strNote.c_str());
    } else {
        zu_log_warn(TOLVANE_LOG_PREFIX "%s", "main", __LINE__, strNote.c_str());
    }
    CHostDaemon oDaemon(stOptions);
    return oDaemon.Main();
}

}  // namespace

int main(int argc, char** argv)
{
    // One malloc arena for every thread, set before any thread exists. Each thread that
    // allocates would otherwise get an arena of its own, dirtying at least a page of header and
    // holding its own free space: with the five threads of the daemon that was 68 KiB of the
    // process's private memory. The threads allocate rarely (configuration loads, queued
    // messages; nothing per relayed datagram), and glibc's per-thread cache keeps even those
    // off the arena's lock.
    mallopt(M_ARENA_MAX, 1);
    // CHostDaemon::Main catches what its start and service throw; this is for the rest (the
    // command line and the daemon's construction, which allocate).
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvaned: not started: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvaned: not started: unexpected failure\n");
    }
    return 1;
}
