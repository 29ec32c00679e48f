/*
 * Turns the command line into a PhoneOptions and holds the help text. Parse gathers the values in
 * a local struct and copies it to the caller only after the whole line has been accepted, so an
 * error leaves *pOptions as it was. Numbers are checked as they are read, some in ParseVolume and
 * ParseWhole, others in their own case; trailing characters and values out of range are refused.
 * The check that involves two options waits until the loop has ended. Help is the exception: it
 * returns at once and sets only bHelp.
 */
#include "CPhoneOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "CCommandLine.h"

// Returns a string literal, so the caller must not free it. The defaults and ranges in it are
// plain text: a limit changed in Parse, or a default changed in PhoneOptions, has to be changed
// here too.
const char* CPhoneOptions::Usage()
{
    return "usage: tolvane-phone [options]\n"
           "A phone simulator for tolvaned: IPC id 1. Prints every call the daemon reports,\n"
           "answers it (or waits for a command), receives the relayed stream on the call's\n"
           "loopback port, writes each call's audio to a file and, with --play, plays it:\n"
           "a paging speaker.\n"
           "  -d, --ipc-dir DIR   the IPC directory (default: $XDG_RUNTIME_DIR/tolvane, else\n"
           "                      /run/tolvane for root, else /tmp/tolvane-<uid>); the same\n"
           "                      as the daemon's\n"
           "  -o, --out-dir DIR   where call audio is written (default: .): callN-ID.wav for\n"
           "                      G.711 (decoded to 16-bit PCM), callN-ID.raw (RTP payloads) else\n"
           "  -n, --no-audio      bind no loopback port and write no file\n"
           "  -R, --no-record     write no file (the calls are still received, and played)\n"
           "      --max-call-seconds S  record at most S seconds of a call (default 600;\n"
           "                      0: no bound); the rest is received but not written\n"
           "      --max-call-mb MB  write at most MB MiB for one call (default 100; 0: no bound)\n"
           "      --max-dir-mb MB   let the out folder hold at most MB MiB, what it held\n"
           "                      already included (default 1024; 0: no bound)\n"
           "  -p, --play          play every read call through the audio output, live: a held\n"
           "                      call falls silent, a resumed one fades back in\n"
           "  -s, --audio-sink S  where it plays: auto (default: GStreamer's choice),\n"
           "                      pulse[:DEVICE] (PulseAudio, or PipeWire's pulse server),\n"
           "                      alsa[:DEVICE], or fake (keeps time, plays nothing)\n"
           "  -P, --payload PT=CODEC\n"
           "                      the codec of RTP payload type PT (pcmu, pcma, g722, opus, or\n"
           "                      none); default 0=pcmu 8=pcma 9=g722 96=opus 111=opus; repeat\n"
           "                      for more types. A call of a type without a codec is not\n"
           "                      played\n"
           "  -V, --volume [PRIORITY=]GAIN\n"
           "                      the gain (0 to 4) of pages of that priority (configuration\n"
           "                      index), or of every other priority; default 0=1.0 and 0.7 for\n"
           "                      the rest: the most urgent channel plays loudest\n"
           "  -j, --jitter-buffer MS\n"
           "                      the playout's jitter buffer (default 60 ms, 10 to 1000)\n"
           "  -m, --manual        do not answer calls; wait for commands\n"
           "  -t, --timestamps    start each line with the seconds since start\n"
           "  -g, --ghost-timeout SEC  end a call that was read but has had no datagram for\n"
           "                      SEC seconds (default 5; 0: never): its disconnect was lost;\n"
           "                      a call read after waiting longer than SEC gets 0.5 s\n"
           "      --resume-after MS  when the page that holds another has relayed nothing for\n"
           "                      MS ms, play the held page at once, before the daemon reports\n"
           "                      the end (default 250; 0: wait for the report); hold it again\n"
           "                      if the first page sounds again\n"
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

namespace {

// "[PRIORITY=]GAIN" into the volume table. 0, or -1 with pOptions unchanged.
int ParseVolume(const char* pText, PhoneOptions* pOptions)
{
    const std::string str = pText;
    // Without '=' the whole text is the gain: 0.7 sets dOtherVolume, while 0=1.0 sets
    // mapVolumes[0]. Only the first '=' splits, so 1=2=3 leaves 2=3 as the gain, which strtod does
    // not read to its end, and it is refused.
    const size_t nEq = str.find('=');
    // -1 marks that no priority was given. A typed negative is refused below, so it cannot be
    // taken for the mark.
    long nPriority = -1;
    if (nEq != std::string::npos) {
        const std::string strPriority = str.substr(0, nEq);
        char* pEnd = nullptr;
        // strtol and strtod set errno on a range error but do not clear it on success, so an older
        // value has to go first.
        errno = 0;
        nPriority = std::strtol(strPriority.c_str(), &pEnd, 10);
        // The empty test matters for input such as =0.5: strtol then reads nothing, returns 0 and
        // leaves pEnd at the terminating zero, which would pass as priority 0.
        if (strPriority.empty() || *pEnd != '\0' || errno != 0 || nPriority < 0 || nPriority > 1000)
            return -1;
    }
    const std::string strGain = nEq == std::string::npos ? str : str.substr(nEq + 1);
    char* pEnd = nullptr;
    errno = 0;
    const double dGain = std::strtod(strGain.c_str(), &pEnd);
    // isfinite catches nan, which strtod accepts and for which both range comparisons are false.
    if (strGain.empty() || *pEnd != '\0' || errno != 0 || !std::isfinite(dGain) || dGain < 0.0 ||
        dGain > 4.0)
        return -1;
    if (nPriority < 0) {
        pOptions->dOtherVolume = dGain;
    } else {
        pOptions->mapVolumes[static_cast<int>(nPriority)] = dGain;
    }
    return 0;
}

// A decimal whole number from nMin to nMax. 0, or -1 with *pValue unchanged.
int ParseWhole(const char* pText, long nMin, long nMax, long* pValue)
{
    char* pEnd = nullptr;
    errno = 0;
    const long n = std::strtol(pText, &pEnd, 10);
    // pEnd must have reached the end of the text, so 250 passes while 250ms, 2.5 and an empty text
    // fail. A number too large for long comes back as the type's limit with errno set, so it is
    // refused whatever nMax is.
    if (*pText == '\0' || *pEnd != '\0' || errno != 0 || n < nMin || n > nMax) return -1;
    *pValue = n;
    return 0;
}

}  // namespace

int CPhoneOptions::Parse(int argc, char** argv, PhoneOptions* pOptions, std::string* pError)
{
    // Options without a short letter get codes from 1000 up, beyond any character, so they cannot
    // meet a letter's case in the switch.
    enum {
        OPT_HANGUP_AT_START = 1000,
        OPT_RESUME_AFTER,
        OPT_MAX_CALL_SECONDS,
        OPT_MAX_CALL_MB,
        OPT_MAX_DIR_MB
    };
    // The last member of an entry is what getopt_long returns, so a long option lands in the same
    // case as its letter. The zero entry ends the table; without it the search would run past the
    // array.
    static const struct option s_options[] = {
        {"ipc-dir", required_argument, nullptr, 'd'},
        {"out-dir", required_argument, nullptr, 'o'},
        {"no-audio", no_argument, nullptr, 'n'},
        {"no-record", no_argument, nullptr, 'R'},
        {"play", no_argument, nullptr, 'p'},
        {"audio-sink", required_argument, nullptr, 's'},
        {"payload", required_argument, nullptr, 'P'},
        {"volume", required_argument, nullptr, 'V'},
        {"jitter-buffer", required_argument, nullptr, 'j'},
        {"manual", no_argument, nullptr, 'm'},
        {"timestamps", no_argument, nullptr, 't'},
        {"ghost-timeout", required_argument, nullptr, 'g'},
        {"hangup-at-start", no_argument, nullptr, OPT_HANGUP_AT_START},
        {"resume-after", required_argument, nullptr, OPT_RESUME_AFTER},
        {"max-call-seconds", required_argument, nullptr, OPT_MAX_CALL_SECONDS},
        {"max-call-mb", required_argument, nullptr, OPT_MAX_CALL_MB},
        {"max-dir-mb", required_argument, nullptr, OPT_MAX_DIR_MB},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    // Options that are not given keep the defaults of PhoneOptions, not what *pOptions held
    // before: on success the whole struct is replaced.
    PhoneOptions stOpt;
    // getopt_long keeps its place in globals such as optind, so this has to come before the loop's
    // first call.
    CCommandLine::Rewind();
    int c;
    // The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
    // option without printing anything itself; both reach the default case. A colon after a letter
    // means that it takes an argument.
    while ((c = getopt_long(argc, argv, ":d:o:nRps:P:V:j:mtg:h", s_options, nullptr)) != -1) {
        switch (c) {
            case 'R': stOpt.bNoRecord = true; break;
            case 'p': stOpt.bPlay = true; break;
            case 's': stOpt.strSink = optarg; break;
            case 'P':
                if (stOpt.oPayloads.Add(optarg, pError) != 0) return -1;
                break;
            case 'V':
                // Repeats build up in stOpt: -V 0=2 -V 0.5 sets priority 0 and the rest
                // separately, and of two gains for the same target the later one wins.
                if (ParseVolume(optarg, &stOpt) != 0)
                    return CCommandLine::Fail(
                        pError,
                        "bad volume ([PRIORITY=]GAIN, gain 0 to 4): " + std::string(optarg));
                break;
            case 'j': {
                char* pEnd = nullptr;
                errno = 0;
                const long n = std::strtol(optarg, &pEnd, 10);
                // 0 is refused here, unlike in the options where it switches something off.
                if (*optarg == '\0' || *pEnd != '\0' || errno != 0 || n < 10 || n > 1000)
                    return CCommandLine::Fail(
                        pError, "bad jitter buffer (10 to 1000 ms): " + std::string(optarg));
                stOpt.nJitterMs = static_cast<int>(n);
                break;
            }
            case 'd': stOpt.strIpcDir = optarg; break;
            case 'o': stOpt.strOutDir = optarg; break;
            case 'n': stOpt.bNoAudio = true; break;
            case 'm': stOpt.bManual = true; break;
            case 't': stOpt.bTimestamps = true; break;
            case 'g': {
                char* pEnd = nullptr;
                // Fractions are allowed, so 0.5 is half a second.
                const double dSeconds = std::strtod(optarg, &pEnd);
                // Written as !(dSeconds >= 0) so that nan is refused along with negative numbers;
                // dSeconds < 0 would let it through. Infinity fails the upper bound.
                if (pEnd == optarg || *pEnd != '\0' || !(dSeconds >= 0) || dSeconds > 86400) {
                    return CCommandLine::Fail(
                        pError, std::string("--ghost-timeout wants seconds from 0 to 86400, not ") +
                                    optarg);
                }
                stOpt.dGhostTimeout = dSeconds;
                break;
            }
            case OPT_HANGUP_AT_START: stOpt.bHangupAtStart = true; break;
            case OPT_RESUME_AFTER: {
                long n = 0;
                if (ParseWhole(optarg, 0, 60000, &n) != 0)
                    return CCommandLine::Fail(
                        pError,
                        std::string("--resume-after wants ms from 0 to 60000, not ") + optarg);
                // Kept in seconds, so 250 ms becomes 0.25; dividing by 1000.0 rather than 1000
                // keeps the fraction.
                stOpt.dResumeAfter = n / 1000.0;
                break;
            }
            case OPT_MAX_CALL_SECONDS: {
                long n = 0;
                // 0 is accepted and stored as it is, since CPhoneCall takes a limit of 0 as no
                // bound.
                if (ParseWhole(optarg, 0, 86400, &n) != 0)
                    return CCommandLine::Fail(
                        pError, std::string("--max-call-seconds wants 0 to 86400, not ") + optarg);
                stOpt.dMaxCallSeconds = static_cast<double>(n);
                break;
            }
            // Both options share this case; c decides which name the message gives and which field
            // is set.
            case OPT_MAX_CALL_MB:
            case OPT_MAX_DIR_MB: {
                long n = 0;
                // MiB become bytes by a shift of 20 bits: 100 gives 104857600. The value is
                // widened to uint64_t before the shift, because long may have only 32 bits and the
                // largest input, 1048576, gives 2 to the power of 40.
                if (ParseWhole(optarg, 0, 1048576, &n) != 0)
                    return CCommandLine::Fail(
                        pError,
                        std::string(c == OPT_MAX_CALL_MB ? "--max-call-mb" : "--max-dir-mb") +
                            " wants MiB from 0 to 1048576, not " + optarg);
                (c == OPT_MAX_CALL_MB ? stOpt.nMaxCallBytes : stOpt.nMaxDirBytes) =
                    static_cast<uint64_t>(n) << 20;
                break;
            }
            // Options after this one are not read, the checks below do not run, and values
            // gathered so far are dropped. The result is 0 as for a normal parse, so the caller
            // has to look at bHelp to tell them apart. An error found before -h is still reported.
            case 'h': pOptions->bHelp = true; return 0;
            default: return CCommandLine::OptionError(c, argv, pError);
        }
    }
    // Whether getopt_long moves plain words behind the options or stops at the first one, optind
    // is below argc if there are any.
    if (optind < argc) return CCommandLine::UnexpectedArgument(argv, optind, pError);
    // Tested after the loop, so the order in which the two options were given does not matter.
    if (stOpt.bPlay && stOpt.bNoAudio)
        return CCommandLine::Fail(pError, "--play needs the audio that --no-audio turns off");
    // CPhoneCall takes an empty folder name as a wish for no files at all, so an empty -o is
    // turned into the current folder here; --no-record is the option for writing none.
    if (stOpt.strOutDir.empty()) stOpt.strOutDir = ".";
    *pOptions = stOpt;
    return 0;
}
