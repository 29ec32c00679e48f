// tolvane-building-probe: the measuring ends of the building rig (scripts/building.sh).
//
//   tolvane-building-probe send --page N --channel GROUP:PORT [...] [options]
//       the paging sender: one page of stamped G.711-sized RTP datagrams on every channel
//   tolvane-building-probe sink --out FILE [--port PORT ...]
//       a phone's sink: checks every datagram relayed to 127.0.0.1 on the loopback ports
//   tolvane-building-probe tap --dev DEVICE --out FILE
//       what passes a phone's interface: forwarded datagrams per group, IGMP queries and reports
//
// sink and tap run until SIGTERM or SIGINT and write their counts as one JSON object to FILE
// on SIGUSR1 and at the end; send writes its JSON object when the page is over.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

#include <string>
#include <vector>

#include "BuildingDatagram.h"
#include "CPageSender.h"
#include "CRelaySink.h"
#include "CVethTap.h"
#include "DumpFile.h"

namespace {

// Reads the mode word and hands the other arguments to one of three runners, each of which parses
// its options, opens its worker object and runs it. A bad command line returns 2 before a socket
// is opened, a failed open, run or result write returns 1, and success or a help request returns
// 0. The sink and tap objects are given the output path, while the send path turns the returned
// result into JSON and writes it here. The pointer below is the only shared state: it links the
// stop signal handler to the sender while a page runs.
building::CPageSender* g_pSender = nullptr;

void Usage(FILE* pOut)
{
    fprintf(pOut,
            "usage: tolvane-building-probe send --page N --channel GROUP:PORT [...] [options]\n"
            "       tolvane-building-probe sink --out FILE [--port PORT ...]\n"
            "       tolvane-building-probe tap --dev DEVICE --out FILE\n"
            "send: one page on every channel, round robin, evenly spread in time\n"
            "  --page N              the page's number, stamped in every datagram\n"
            "  --channel GROUP:PORT  a channel (repeat, in order)\n"
            "  --channel-base N      the stamps number the channels from N (0)\n"
            "  --rate R              datagrams per second per channel (50)\n"
            "  --seconds S           length of the page (5); or --count N datagrams per channel\n"
            "  --size BYTES          datagram size, RTP header included (172)\n"
            "  --source ADDR         send from the interface with this address\n"
            "  --ttl N               multicast TTL (1)\n"
            "  --out FILE            where the JSON result goes (stdout)\n"
            "sink: binds 127.0.0.1 on each --port (default 200..220), checks every datagram\n"
            "tap: a packet socket on DEVICE\n"
            "sink and tap write their counts to FILE on SIGUSR1 and when SIGTERM ends them.\n"
            "Exit status 0, 1 on a failure, 2 on a bad command line.\n");
}

// Splits at the last colon; what follows must be a decimal number up to the end of the text, and
// an empty port reads as 0 and is refused. The port is narrowed to 16 bits before the check, but
// the range test uses the full long, so 65537 is refused rather than taken as port 1. After false,
// pAddr must not be used, as it may be untouched or half filled.
bool ParseChannel(const char* szText, sockaddr_in* pAddr)
{
    std::string strText(szText);
    size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos) return false;
    char* pEnd = nullptr;
    long nPort = strtol(strText.c_str() + nColon + 1, &pEnd, 10);
    memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sin_family = AF_INET;
    pAddr->sin_port = htons(static_cast<uint16_t>(nPort));
    return *pEnd == '\0' && nPort > 0 && nPort < 65536 &&
           inet_pton(AF_INET, strText.substr(0, nColon).c_str(), &pAddr->sin_addr) == 1;
}

// Runs in signal context, so it only passes the request on. The null check covers a signal that
// arrives after the page is over and the pointer has been cleared.
void OnStopSignal(int)
{
    if (g_pSender != nullptr) g_pSender->Stop();
}

// The scalars go through one fixed line buffer and the two arrays are appended element by element,
// so the number of channels is not bound by the size of aLine. An empty vector prints as [].
std::string ResultText(uint32_t nPage, double fRate, uint32_t nSize,
                       const building::PageResult& stResult)
{
    std::string strOut;
    char aLine[256];
    snprintf(aLine, sizeof(aLine),
             "{\"page\": %u, \"rate\": %.3f, \"size\": %u, \"start_ns\": %lld, \"end_ns\": %lld, "
             "\"send_errors\": %llu, \"max_lag_ms\": %.3f, \"stopped\": %s, \"sent\": [",
             nPage, fRate, nSize, static_cast<long long>(stResult.nStartNs),
             static_cast<long long>(stResult.nEndNs),
             static_cast<unsigned long long>(stResult.nSendErrors), stResult.fMaxLagMs,
             stResult.bStopped ? "true" : "false");
    strOut += aLine;
    for (size_t i = 0; i < stResult.vSent.size(); ++i) {
        // The comma goes before each element but the first, so two entries of 250 print as 250,
        // 250 without the trailing comma that JSON forbids.
        snprintf(aLine, sizeof(aLine), "%s%u", i == 0 ? "" : ", ", stResult.vSent[i]);
        strOut += aLine;
    }
    strOut += "], \"first_ns\": [";
    for (size_t i = 0; i < stResult.vFirstNs.size(); ++i) {
        snprintf(aLine, sizeof(aLine), "%s%lld", i == 0 ? "" : ", ",
                 static_cast<long long>(stResult.vFirstNs[i]));
        strOut += aLine;
    }
    strOut += "]}\n";
    return strOut;
}

// argv[0] is the mode word here, which getopt_long skips as it would a program name. Numeric
// options are only collected in the loop and checked together after it, so --rate, --seconds and
// --count may come in any order.
int RunSend(int argc, char** argv)
{
    // The last column is only the value getopt_long returns; the short option string holds just h,
    // so -c or -P on the command line is refused.
    static const struct option aLong[] = {{"page", required_argument, nullptr, 'P'},
                                          {"channel", required_argument, nullptr, 'c'},
                                          {"rate", required_argument, nullptr, 'r'},
                                          {"seconds", required_argument, nullptr, 's'},
                                          {"count", required_argument, nullptr, 'n'},
                                          {"size", required_argument, nullptr, 'z'},
                                          {"source", required_argument, nullptr, 'S'},
                                          {"ttl", required_argument, nullptr, 't'},
                                          {"out", required_argument, nullptr, 'o'},
                                          {"channel-base", required_argument, nullptr, 'b'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    // Stays negative unless --page is given, and the range check then refuses it; 0 could not mark
    // a missing option because page 0 is valid.
    long nPage = -1;
    long nBase = 0;
    std::vector<sockaddr_in> vChannels;
    double fRate = 50.0, fSeconds = 5.0;
    // A count of 0 means not given; the number of datagrams then comes from seconds and rate.
    long nCount = 0, nSize = 172, nTtl = 1;
    std::string strSource, strOut = "-";
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, "h", aLong, nullptr)) != -1) {
        switch (nOpt) {
            case 'P': nPage = strtol(optarg, nullptr, 10); break;
            case 'b': nBase = strtol(optarg, nullptr, 10); break;
            case 'c': {
                sockaddr_in stAddr;
                if (!ParseChannel(optarg, &stAddr)) {
                    fprintf(stderr, "send: bad channel '%s' (GROUP:PORT)\n", optarg);
                    return 2;
                }
                vChannels.push_back(stAddr);
                break;
            }
            case 'r': fRate = atof(optarg); break;
            case 's': fSeconds = atof(optarg); break;
            case 'n': nCount = strtol(optarg, nullptr, 10); break;
            case 'z': nSize = strtol(optarg, nullptr, 10); break;
            case 'S': strSource = optarg; break;
            case 't': nTtl = strtol(optarg, nullptr, 10); break;
            case 'o': strOut = optarg; break;
            case 'h': Usage(stdout); return 0;
            default: Usage(stderr); return 2;
        }
    }
    // A positive --count wins over --seconds. Adding 0.5 rounds to the nearest datagram: the
    // defaults give 5 * 50 = 250, and 0.25 seconds at 50 gives 12.5, which becomes 13.
    if (nCount <= 0) nCount = static_cast<long>(fSeconds * fRate + 0.5);
    // Checked while the values are still signed, since the casts to uint32_t below would turn a
    // negative number into a huge one. The size limits are cast to long for the same reason: in an
    // unsigned comparison a negative nSize would pass the lower limit.
    if (nPage < 0 || nPage > 0xffffff || vChannels.empty() || fRate <= 0.0 || fRate > 1e6 ||
        nCount <= 0 || nCount > 1000000 || nTtl < 1 || nTtl > 255 || nBase < 0 || nBase > 255 ||
        nSize < static_cast<long>(building::kMinDatagramSize) ||
        nSize > static_cast<long>(building::kMaxDatagramSize)) {
        fprintf(stderr,
                "send: needs --page 0..16777215, a --channel, a positive --rate and "
                "--seconds or --count, --size %zu..%zu, --ttl 1..255, --channel-base 0..255\n",
                building::kMinDatagramSize, building::kMaxDatagramSize);
        return 2;
    }
    // Without this, every sleep of the pacing loop overshoots by the default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    building::CPageSender stSender;
    if (stSender.Open(strSource.c_str(), static_cast<int>(nTtl)) != 0) return 1;
    // Set before the handlers are installed, so that a signal which reaches the handler finds the
    // sender. Until sigaction has run, SIGTERM and SIGINT still end the process without a result.
    g_pSender = &stSender;
    struct sigaction stAction;
    memset(&stAction, 0, sizeof(stAction));
    stAction.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &stAction, nullptr);
    sigaction(SIGINT, &stAction, nullptr);
    building::PageResult stResult =
        stSender.Send(static_cast<uint32_t>(nPage), vChannels, static_cast<uint32_t>(nBase), fRate,
                      static_cast<uint32_t>(nCount), static_cast<uint32_t>(nSize));
    // The handlers stay installed but now find null, so a late SIGTERM or SIGINT neither touches
    // the sender nor ends the process while the result is written.
    g_pSender = nullptr;
    return building::WriteFileWhole(strOut, ResultText(static_cast<uint32_t>(nPage), fRate,
                                                       static_cast<uint32_t>(nSize), stResult)) == 0
               ? 0
               : 1;
}

// Unlike send, this mode has no default output, so a missing --out is a command line error. Each
// --port is checked as it is read, and the first bad one ends the run.
int RunSink(int argc, char** argv)
{
    static const struct option aLong[] = {{"out", required_argument, nullptr, 'o'},
                                          {"port", required_argument, nullptr, 'p'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    std::string strOut;
    std::vector<uint16_t> vPorts;
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, "h", aLong, nullptr)) != -1) {
        switch (nOpt) {
            case 'o': strOut = optarg; break;
            case 'p': {
                long nPort = strtol(optarg, nullptr, 10);
                if (nPort <= 0 || nPort > 65535) {
                    fprintf(stderr, "sink: bad port '%s'\n", optarg);
                    return 2;
                }
                vPorts.push_back(static_cast<uint16_t>(nPort));
                break;
            }
            case 'h': Usage(stdout); return 0;
            default: Usage(stderr); return 2;
        }
    }
    if (strOut.empty()) {
        fprintf(stderr, "sink: needs --out FILE\n");
        return 2;
    }
    if (vPorts.empty()) {
        // Both ends are included, which makes 21 ports. A single --port replaces this whole range
        // instead of adding to it.
        for (uint16_t nPort = 200; nPort <= 220; ++nPort) vPorts.push_back(nPort);
    }
    building::CRelaySink stSink(strOut);
    if (stSink.Open(vPorts) != 0) return 1;
    return stSink.Run() == 0 ? 0 : 1;
}

int RunTap(int argc, char** argv)
{
    static const struct option aLong[] = {{"out", required_argument, nullptr, 'o'},
                                          {"dev", required_argument, nullptr, 'd'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    std::string strOut, strDev;
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, "h", aLong, nullptr)) != -1) {
        switch (nOpt) {
            case 'o': strOut = optarg; break;
            case 'd': strDev = optarg; break;
            case 'h': Usage(stdout); return 0;
            default: Usage(stderr); return 2;
        }
    }
    // An empty value is refused like a missing option; an unknown interface name passes here and
    // fails in Open, with status 1 instead of 2.
    if (strOut.empty() || strDev.empty()) {
        fprintf(stderr, "tap: needs --dev DEVICE and --out FILE\n");
        return 2;
    }
    building::CVethTap stTap(strOut);
    if (stTap.Open(strDev.c_str()) != 0) return 1;
    return stTap.Run() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string strMode = argv[1];
    if (strMode == "--help" || strMode == "-h") {
        Usage(stdout);
        return 0;
    }
    // The mode's own options start after the mode word.
    if (strMode == "send") return RunSend(argc - 1, argv + 1);
    if (strMode == "sink") return RunSink(argc - 1, argv + 1);
    if (strMode == "tap") return RunTap(argc - 1, argv + 1);
    fprintf(stderr, "unknown mode '%s' (send, sink or tap)\n", strMode.c_str());
    Usage(stderr);
    return 2;
}
