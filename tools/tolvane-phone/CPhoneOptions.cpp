#include "CPhoneOptions.h"

#include <getopt.h>

#include <cstdlib>

#include "CCommandLine.h"

const char* CPhoneOptions::Usage() {
    return "usage: tolvane-phone [options]\n"
           "A phone simulator for tolvaned: IPC id 1. Prints every call the daemon reports,\n"
           "answers it (or waits for a command), receives the relayed stream on the call's\n"
           "loopback port and writes each call's audio to a file.\n"
           "  -d, --ipc-dir DIR   the IPC directory (default: $XDG_RUNTIME_DIR/tolvane, else\n"
           "                      /run/tolvane for root, else /tmp/tolvane-<uid>); the same\n"
           "                      as the daemon's\n"
           "  -o, --out-dir DIR   where call audio is written (default: .): callN-ID.wav for\n"
           "                      G.711 (decoded to 16-bit PCM), callN-ID.raw (RTP payloads) else\n"
           "  -n, --no-audio      bind no loopback port and write no file\n"
           "  -m, --manual        do not answer calls; wait for commands\n"
           "  -t, --timestamps    start each line with the seconds since start\n"
           "  -g, --ghost-timeout SEC  end a call that was read but has had no datagram for\n"
           "                      SEC seconds (default 5; 0: never): its disconnect was lost\n"
           "      --hangup-at-start  first tell the daemon to hang up every call (MSG_HANGUP_CALL\n"
           "                      -1): drops what it still relays for an earlier phone, but a\n"
           "                      page in progress then stays dropped until it falls silent\n"
           "  -h, --help          this text\n"
           "Commands on standard input (ID defaults to the obvious call):\n"
           "  read [ID]  hold [ID]  resume [ID]  hangup [ID|all]  calls  auto on|off  quit\n"
           "Auto answer (the default) follows a desk phone's priority rule: a page of a higher\n"
           "priority (lower configuration index) holds the page that plays and is read in its\n"
           "place; when it ends, the held page resumes.\n"
           "The loopback ports (200-220) are privileged: run as root or give the binary\n"
           "CAP_NET_BIND_SERVICE (setcap cap_net_bind_service=ep tolvane-phone).\n"
           "SIGINT or SIGTERM ends it: open calls are closed and summed up, exit status 0.\n";
}

int CPhoneOptions::Parse(int argc, char** argv, PhoneOptions* pOptions, std::string* pError) {
    enum { OPT_HANGUP_AT_START = 1000 };
    static const struct option s_options[] = {{"ipc-dir", required_argument, nullptr, 'd'},
                                              {"out-dir", required_argument, nullptr, 'o'},
                                              {"no-audio", no_argument, nullptr, 'n'},
                                              {"manual", no_argument, nullptr, 'm'},
                                              {"timestamps", no_argument, nullptr, 't'},
                                              {"ghost-timeout", required_argument, nullptr, 'g'},
                                              {"hangup-at-start", no_argument, nullptr,
                                               OPT_HANGUP_AT_START},
                                              {"help", no_argument, nullptr, 'h'},
                                              {nullptr, 0, nullptr, 0}};
    PhoneOptions opt;
    CCommandLine::Rewind();
    int c;
    while ((c = getopt_long(argc, argv, ":d:o:nmtg:h", s_options, nullptr)) != -1) {
        switch (c) {
            case 'd': opt.strIpcDir = optarg; break;
            case 'o': opt.strOutDir = optarg; break;
            case 'n': opt.bNoAudio = true; break;
            case 'm': opt.bManual = true; break;
            case 't': opt.bTimestamps = true; break;
            case 'g': {
                char* pEnd = nullptr;
                const double dSeconds = std::strtod(optarg, &pEnd);
                if (pEnd == optarg || *pEnd != '\0' || !(dSeconds >= 0) || dSeconds > 86400) {
                    return CCommandLine::Fail(
                        pError, std::string("--ghost-timeout wants seconds from 0 to 86400, not ") +
                                    optarg);
                }
                opt.dGhostTimeout = dSeconds;
                break;
            }
            case OPT_HANGUP_AT_START: opt.bHangupAtStart = true; break;
            case 'h': pOptions->bHelp = true; return 0;
            default: return CCommandLine::OptionError(c, argv, pError);
        }
    }
    if (optind < argc) return CCommandLine::UnexpectedArgument(argv, optind, pError);
    if (opt.strOutDir.empty()) opt.strOutDir = ".";
    *pOptions = opt;
    return 0;
}
