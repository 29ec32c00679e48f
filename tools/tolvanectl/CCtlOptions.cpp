/*
 * Turns the command line into a CtlOptions in two passes: getopt_long takes the options, then the
 * remaining arguments are read as a command and, for hangup, hold and resume, its call id. Values
 * gather in a local copy that reaches *pOptions only once everything has been checked, so a failed
 * Parse leaves the caller's structure as it was. Without a command the default, status, stands.
 */
#include "CCtlOptions.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "CCommandLine.h"

namespace {

// A whole decimal number in [nMin, nMax]; false for anything else.
bool ParseInt(const char* pText, long nMin, long nMax, int* pValue)
{
    char* pEnd = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would make a good number
    // fail.
    errno = 0;
    const long nValue = std::strtol(pText, &pEnd, 10);
    // Empty text leaves pEnd at pText and 12x leaves it at the x, so both fail; leading blanks and
    // a sign pass, as strtol takes them. The cast below is exact only while callers pass bounds
    // that fit an int.
    if (errno != 0 || pEnd == pText || *pEnd != '\0' || nValue < nMin || nValue > nMax) {
        return false;
    }
    *pValue = static_cast<int>(nValue);
    return true;
}

}  // namespace

const char* CCtlOptions::Usage()
{
    // The default timeout and the id range quoted here repeat nTimeoutMs in CtlOptions and the
    // constants in main.cpp; a change there needs one here.
    return "usage: tolvanectl [options] [status]\n"
           "       tolvanectl [options] reload\n"
           "       tolvanectl [options] hangup|hold|resume CALLID\n"
           "Shows what the paging receiver in tolvaned is doing, and controls it.\n"
           "  status                one row per channel: label, group:port, state, sender,\n"
           "                        datagrams, loss, jitter in ms, time since the last datagram\n"
           "  reload                make the daemon reload its configuration (SIGHUP to the\n"
           "                        tolvaned of this user named by the pid file)\n"
           "  hangup|hold|resume CALLID\n"
           "                        the phone's commands for a call id (hangup -1: every call);\n"
           "                        they act as if the phone had sent them, and the phone is not\n"
           "                        told\n"
           "  -j, --json            status as JSON\n"
           "  -w, --watch           status again once a second, until interrupted\n"
           "  -d, --ipc-dir DIR     the daemon's IPC directory (default $XDG_RUNTIME_DIR/tolvane,\n"
           "                        else /run/tolvane for root, else /tmp/tolvane-<uid>)\n"
           "  -p, --pid-file FILE   the daemon's pid file (default <IPC directory>/tolvaned.pid)\n"
           "  -t, --timeout MS      how long to wait for the daemon's answer (default 2000)\n"
           "  -h, --help            this text\n"
           "It takes an IPC id of its own (the first free one of 64 to 95) in the daemon's IPC\n"
           "directory, which must be this user's. Exit status 0, 1 when the daemon is not\n"
           "running, did not answer or could not be signalled, 2 for a bad command line.\n";
}

int CCtlOptions::Parse(int argc, char** argv, CtlOptions* pOptions, std::string* pError)
{
    static const struct option s_options[] = {{"json", no_argument, nullptr, 'j'},
                                              {"watch", no_argument, nullptr, 'w'},
                                              {"ipc-dir", required_argument, nullptr, 'd'},
                                              {"pid-file", required_argument, nullptr, 'p'},
                                              {"timeout", required_argument, nullptr, 't'},
                                              {"help", no_argument, nullptr, 'h'},
                                              {nullptr, 0, nullptr, 0}};
    CtlOptions stOpt;
    CCommandLine::Rewind();
    int c;
    // The leading colon keeps getopt_long from printing its own message and makes a missing
    // argument return ':' rather than '?'; both end in the default case.
    while ((c = getopt_long(argc, argv, ":jwd:p:t:h", s_options, nullptr)) != -1) {
        switch (c) {
            case 'j': stOpt.bJson = true; break;
            case 'w': stOpt.bWatch = true; break;
            case 'd': stOpt.strIpcDir = optarg; break;
            case 'p': stOpt.strPidFile = optarg; break;
            case 't':
                if (!ParseInt(optarg, 1, 600000, &stOpt.nTimeoutMs)) {
                    return CCommandLine::Fail(pError, std::string("bad timeout: ") + optarg);
                }
                break;
            // Help wins at once: what follows it is not checked, but a bad option before it has
            // already failed. Only bHelp is written, as the rest of the line may still be unread.
            case 'h': pOptions->bHelp = true; return 0;
            default: return CCommandLine::OptionError(c, argv, pError);
        }
    }
    // GNU getopt_long moves options ahead of the other arguments, so status -j parses like -j
    // status, and optind marks the command.
    int nArg = optind;
    if (nArg < argc) {
        const std::string strCommand = argv[nArg++];
        if (strCommand == "status") {
            stOpt.eCommand = CtlOptions::kStatus;
        } else if (strCommand == "reload") {
            stOpt.eCommand = CtlOptions::kReload;
        } else if (strCommand == "hangup" || strCommand == "hold" || strCommand == "resume") {
            stOpt.eCommand = strCommand == "hangup" ? CtlOptions::kHangup
                             : strCommand == "hold" ? CtlOptions::kHold
                                                    : CtlOptions::kResume;
            if (nArg >= argc) return CCommandLine::Fail(pError, strCommand + " needs a CALLID");
            const long nMin = stOpt.eCommand == CtlOptions::kHangup ? -1 : 0;
            if (!ParseInt(argv[nArg], nMin, 2147483647L, &stOpt.nCallId)) {
                return CCommandLine::Fail(pError, std::string("bad call id: ") + argv[nArg]);
            }
            ++nArg;
        } else {
            return CCommandLine::Fail(pError, "unknown command: " + strCommand);
        }
    }
    if (nArg < argc) return CCommandLine::UnexpectedArgument(argv, nArg, pError);
    // Checked last, because the options are read before the command is known: -w reload fails
    // here, while -w alone passes as status.
    if ((stOpt.bJson || stOpt.bWatch) && stOpt.eCommand != CtlOptions::kStatus) {
        return CCommandLine::Fail(pError, "--json and --watch go with status only");
    }
    *pOptions = stOpt;
    return 0;
}
