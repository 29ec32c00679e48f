/*
 * Turns the daemon's argument vector into a HostOptions and holds the help text that goes with it.
 * Parse works on a local HostOptions, whose member initialisers are the defaults, and copies it to
 * the caller's only once the whole command line has been accepted. Help is the exception: it sets
 * one flag in the caller's struct and returns at once. A refusal comes back as text, which main
 * prints to stderr with Usage before exiting with status 2.
 */
#include "CHostOptions.h"

#include <getopt.h>

#include <cstdlib>

#include "CCommandLine.h"
#include "zulog_host.h"

// One string literal, so the pointer stays valid for the whole run and nobody frees it. The
// defaults and limits are written out by hand: a change to HostOptions' initialisers or to the
// interval check in Parse has to be repeated here.
const char* CHostOptions::Usage()
{
    return "usage: tolvaned [options]\n"
           "       tolvaned --reload [--ipc-dir DIR | --pid-file FILE]\n"
           "The host of libtolvane, the multicast paging receiver: loads the library, feeds it\n"
           "the configuration file and the IPC records of IPC id 4, and runs it until SIGTERM\n"
           "or SIGINT (exit status 0).\n"
           "  -c, --config FILE     configuration file (default /etc/tolvane/tolvane.conf)\n"
           "  -d, --ipc-dir DIR     IPC directory, private to this user (default\n"
           "                        $XDG_RUNTIME_DIR/tolvane, else /run/tolvane for root,\n"
           "                        else /tmp/tolvane-<uid>)\n"
           "  -L, --library PATH    the libtolvane.so to load (default: "
           "BUILD/src/libtolvane.so.1.0.0\n"
           "                        when run from BUILD/host, the folder it was built in; else\n"
           "                        <libdir>/libtolvane.so.1 of the install prefix)\n"
           "  -l, --log-level LVL   error, warn, info (default) or debug\n"
           "  -s, --syslog          log to syslog (facility daemon) instead of stderr\n"
           "  -p, --pid-file FILE   where the daemon's pid is kept (default\n"
           "                        <IPC directory>/tolvaned.pid)\n"
           "      --no-watch        do not reload when the configuration file changes\n"
           "      --metrics-file PATH\n"
           "                        write the channels' figures to PATH every few seconds, in\n"
           "                        the Prometheus text format (node_exporter's textfile\n"
           "                        collector), as a new file renamed over PATH\n"
           "      --metrics-interval SECONDS\n"
           "                        how often (1 to 3600, default 5)\n"
           "  -r, --reload          ask the running daemon to reload its configuration, then exit\n"
           "  -h, --help            this text\n"
           "The configuration is reloaded when the file changes, on SIGHUP and on --reload; a\n"
           "file that does not parse or has a bad channel entry is reported with its line and\n"
           "the configuration in force stays. Each changed section is broadcast as\n"
           "MSG_CONFIG_CHANGED from IPC id 3. A failed start logs \"Not started: CAUSE\" and\n"
           "exits with status 1.\n";
}

int CHostOptions::Parse(int argc, char** argv, HostOptions* pOptions, std::string* pError)
{
    // Options without a short form get values from 1000 up, beyond any character code, so they
    // cannot collide with a letter such as 'c' or with the '?' and ':' that getopt_long returns
    // for errors.
    enum { OPT_NO_WATCH = 1000, OPT_METRICS_FILE, OPT_METRICS_INTERVAL };
    static const struct option s_options[] = {
        {"config", required_argument, nullptr, 'c'},
        {"ipc-dir", required_argument, nullptr, 'd'},
        {"library", required_argument, nullptr, 'L'},
        {"log-level", required_argument, nullptr, 'l'},
        {"syslog", no_argument, nullptr, 's'},
        {"pid-file", required_argument, nullptr, 'p'},
        {"no-watch", no_argument, nullptr, OPT_NO_WATCH},
        {"metrics-file", required_argument, nullptr, OPT_METRICS_FILE},
        {"metrics-interval", required_argument, nullptr, OPT_METRICS_INTERVAL},
        {"reload", no_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    HostOptions stOpt;
    // getopt_long keeps its place in process-wide variables, so a second Parse in one process has
    // to begin from a reset position.
    CCommandLine::Rewind();
    int nOpt;
    // The leading colon stops getopt_long from printing its own messages and makes a missing
    // argument come back as ':' instead of '?'. Both values reach the default branch.
    while ((nOpt = getopt_long(argc, argv, ":c:d:L:l:sp:rh", s_options, nullptr)) != -1) {
        switch (nOpt) {
            case 'c': stOpt.strConfig = optarg; break;
            case 'd': stOpt.strIpcDir = optarg; break;
            case 'L': stOpt.strLibrary = optarg; break;
            case 'l':
                stOpt.nLogLevel = zu_log_parse_level(optarg);
                // A negative result marks a name the parser does not know. It has already been
                // stored, but only in the local struct, which is dropped on return.
                if (stOpt.nLogLevel < 0) {
                    return CCommandLine::Fail(pError, std::string("unknown log level: ") + optarg);
                }
                break;
            case 's': stOpt.bSyslog = true; break;
            case 'p': stOpt.strPidFile = optarg; break;
            case OPT_NO_WATCH: stOpt.bWatch = false; break;
            case OPT_METRICS_FILE:
                stOpt.strMetricsFile = optarg;
                // An empty name means "no metrics file" in HostOptions, so accepting one here
                // would silently switch off what the user asked for.
                if (stOpt.strMetricsFile.empty()) {
                    return CCommandLine::Fail(pError, "the metrics file name is empty");
                }
                break;
            case OPT_METRICS_INTERVAL: {
                char* pEnd = nullptr;
                const long nSeconds = std::strtol(optarg, &pEnd, 10);
                // Refuses text with no digits ("abc"), text after the number ("5s") and values out
                // of range. A number too big for long comes back from strtol as LONG_MAX, which
                // the upper limit catches, so errno is not consulted.
                if (pEnd == optarg || *pEnd != '\0' || nSeconds < 1 || nSeconds > 3600) {
                    return CCommandLine::Fail(pError,
                                              std::string("bad metrics interval: ") + optarg);
                }
                // The range check comes first so that the cast and the product fit an int: at most
                // 3600 * 1000 = 3600000.
                stOpt.nMetricsIntervalMs = static_cast<int>(nSeconds) * 1000;
                break;
            }
            case 'r': stOpt.bReload = true; break;
            // Whatever follows is not looked at, so "--help --bogus" succeeds while "--bogus
            // --help" fails on its first argument.
            case 'h': pOptions->bHelp = true; return 0;
            default: return CCommandLine::OptionError(nOpt, argv, pError);
        }
    }
    // getopt_long normally moves operands behind the options, so anything left over starts at
    // optind.
    if (optind < argc) return CCommandLine::UnexpectedArgument(argv, optind, pError);
    // The default is not empty, so this catches only an explicit empty argument to -c.
    if (stOpt.strConfig.empty()) {
        return CCommandLine::Fail(pError, "the configuration file name is empty");
    }
    *pOptions = stOpt;
    return 0;
}
