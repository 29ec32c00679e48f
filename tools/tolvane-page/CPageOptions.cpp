#include "CPageOptions.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CCommandLine.h"

namespace {

// Reads a whole string as a finite number within dMin and dMax, both included. Text left over
// after the number fails, so "10s" is refused, and so does text with no number in it, because
// strtod then leaves pEnd at the start. The isfinite test is needed for "nan", which would pass
// both range comparisons. *pOut is written only on success.
bool ParseNumber(const char* pText, double dMin, double dMax, double* pOut)
{
    if (pText == nullptr || *pText == '\0') return false;
    char* pEnd = nullptr;
    errno = 0;
    const double d = std::strtod(pText, &pEnd);
    if (errno != 0 || *pEnd != '\0' || !std::isfinite(d) || d < dMin || d > dMax) return false;
    *pOut = d;
    return true;
}

// The integer counterpart of ParseNumber, with the same rules for leftovers and range. Base 0 lets
// the user write hexadecimal, which is handy for an SSRC, but it also makes a leading zero mean
// octal: "010" is read as 8, and "08" fails at the 8.
bool ParseInt(const char* pText, long nMin, long nMax, long* pOut)
{
    if (pText == nullptr || *pText == '\0') return false;
    char* pEnd = nullptr;
    errno = 0;
    const long n = std::strtol(pText, &pEnd, 0);
    if (errno != 0 || *pEnd != '\0' || n < nMin || n > nMax) return false;
    *pOut = n;
    return true;
}

bool IsIpv4(const std::string& str)
{
    struct in_addr stAddr;
    return inet_pton(AF_INET, str.c_str(), &stAddr) == 1;
}

}  // namespace

const char* CPageOptions::Usage()
{
    return "usage: tolvane-page [options] GROUP:PORT\n"
           "       tolvane-page [options] -g GROUP -p PORT\n"
           "Sends a page: RTP, 20 ms packets at real-time pace, of a tone or a WAV file.\n"
           "  -g, --group ADDR      destination address (a multicast group, or unicast)\n"
           "  -p, --port N          destination UDP port\n"
           "  -c, --codec NAME      pcmu (G.711 u-law, payload type 0, default), pcma (A-law, 8),\n"
           "                        g722 (G.722 at 64 kbit/s, 9; 16-kHz audio on an 8-kHz RTP\n"
           "                        clock) or opus (dynamic payload type, 111 unless told)\n"
           "  -P, --payload-type N  the RTP payload type to send (default: the codec's)\n"
           "  -b, --bitrate BPS     Opus bit rate (default 32000)\n"
           "  -t, --tone HZ         send a sine tone of this frequency (default 1000; below half\n"
           "                        the codec's rate: 4 kHz for G.711, 8 kHz for G.722)\n"
           "  -v, --volume X        tone amplitude, 0 to 1 of full scale (default 0.5)\n"
           "  -w, --wav FILE        send this WAV file instead (any rate and channel count)\n"
           "  -d, --duration SEC    how long to send (default 10 for a tone, the file's length\n"
           "                        for a WAV file)\n"
           "  -l, --loop            repeat the WAV file until the duration is over\n"
           "  -T, --ttl N           multicast time-to-live (default 1: the local network only)\n"
           "  -s, --source ADDR     send from the interface that has this IPv4 address\n"
           "      --ssrc N          RTP SSRC (default random)\n"
           "      --loss PCT        leave out this share of the packets, at random (0 to 100)\n"
           "      --jitter MS       send each packet up to MS milliseconds late, at random, in\n"
           "                        order (0 to 1000)\n"
           "      --seed N          seed of the --loss and --jitter draws (default random)\n"
           "      --srtp-key KEY    send SRTP with this pre-shared key: inline: and the base64\n"
           "                        of a 16-byte key and 14-byte salt (as in key.N of the\n"
           "                        receiver). Other users can see a command line: keep it off\n"
           "                        shared machines\n"
           "      --srtp-suite NAME AES_CM_128_HMAC_SHA1_80 (default) or AES_CM_128_HMAC_SHA1_32\n"
           "  -q, --quiet           print nothing but errors\n"
           "  -h, --help            this text\n"
           "SIGINT or SIGTERM ends the page early; the exit status is then still 0.\n";
}

int CPageOptions::Parse(int argc, char** argv, PageOptions* pOptions, std::string* pError)
{
    static const struct option s_options[] = {{"group", required_argument, nullptr, 'g'},
                                              {"port", required_argument, nullptr, 'p'},
                                              {"codec", required_argument, nullptr, 'c'},
                                              {"tone", required_argument, nullptr, 't'},
                                              {"volume", required_argument, nullptr, 'v'},
                                              {"wav", required_argument, nullptr, 'w'},
                                              {"duration", required_argument, nullptr, 'd'},
                                              {"loop", no_argument, nullptr, 'l'},
                                              {"ttl", required_argument, nullptr, 'T'},
                                              {"source", required_argument, nullptr, 's'},
                                              {"ssrc", required_argument, nullptr, 'S'},
                                              {"quiet", no_argument, nullptr, 'q'},
                                              {"payload-type", required_argument, nullptr, 'P'},
                                              {"bitrate", required_argument, nullptr, 'b'},
                                              {"loss", required_argument, nullptr, 'L'},
                                              {"jitter", required_argument, nullptr, 'J'},
                                              {"seed", required_argument, nullptr, 'E'},
                                              {"srtp-key", required_argument, nullptr, 'K'},
                                              {"srtp-suite", required_argument, nullptr, 'U'},
                                              {"help", no_argument, nullptr, 'h'},
                                              {nullptr, 0, nullptr, 0}};
    PageOptions stOpt;
    CCommandLine::Rewind();
    int c;
    long n = 0;
    bool bPayloadTypeGiven = false;
    while ((c = getopt_long(argc, argv, ":g:p:c:P:b:t:v:w:d:lT:s:qh", s_options, nullptr)) != -1) {
        switch (c) {
            case 'g': stOpt.strGroup = optarg; break;
            case 'p':
                if (!ParseInt(optarg, 1, 65535, &n))
                    return CCommandLine::Fail(pError, "bad port: " + std::string(optarg));
                stOpt.nPort = static_cast<int>(n);
                break;
            case 'c':
                stOpt.eCodec = CCodec::FromName(optarg);
                if (stOpt.eCodec == CodecId::None) {
                    return CCommandLine::Fail(
                        pError, "unknown codec (pcmu, pcma, g722 or opus): " + std::string(optarg));
                }
                break;
            case 'P':
                if (!ParseInt(optarg, 0, 127, &n))
                    return CCommandLine::Fail(
                        pError, "bad payload type (0 to 127): " + std::string(optarg));
                stOpt.nPayloadType = static_cast<int>(n);
                bPayloadTypeGiven = true;
                break;
            case 'b':
                if (!ParseInt(optarg, 6000, 510000, &n))
                    return CCommandLine::Fail(
                        pError, "bad bit rate (6000 to 510000): " + std::string(optarg));
                stOpt.nBitrate = static_cast<int>(n);
                break;
            case 'L':
                if (!ParseNumber(optarg, 0.0, 100.0, &stOpt.dLossPercent))
                    return CCommandLine::Fail(pError,
                                              "bad loss (0 to 100 %): " + std::string(optarg));
                break;
            case 'J':
                if (!ParseInt(optarg, 0, 1000, &n))
                    return CCommandLine::Fail(pError,
                                              "bad jitter (0 to 1000 ms): " + std::string(optarg));
                stOpt.nJitterMs = static_cast<int>(n);
                break;
            case 'E':
                if (!ParseInt(optarg, 0, 0xFFFFFFFFL, &n))
                    return CCommandLine::Fail(pError, "bad seed: " + std::string(optarg));
                stOpt.nSeed = static_cast<uint32_t>(n);
                stOpt.bSeedGiven = true;
                break;
            case 't':
                if (!ParseNumber(optarg, 1.0, 23999.0, &stOpt.dToneHz)) {
                    return CCommandLine::Fail(
                        pError, "bad tone frequency (1 to 23999 Hz): " + std::string(optarg));
                }
                break;
            case 'v':
                if (!ParseNumber(optarg, 0.0, 1.0, &stOpt.dVolume)) {
                    return CCommandLine::Fail(pError,
                                              "bad volume (0 to 1): " + std::string(optarg));
                }
                break;
            case 'w': stOpt.strWav = optarg; break;
            case 'd':
                if (!ParseNumber(optarg, 0.02, 86400.0, &stOpt.dDuration)) {
                    return CCommandLine::Fail(
                        pError, "bad duration (0.02 to 86400 s): " + std::string(optarg));
                }
                break;
            case 'l': stOpt.bLoop = true; break;
            case 'T':
                if (!ParseInt(optarg, 0, 255, &n))
                    return CCommandLine::Fail(pError, "bad ttl (0 to 255): " + std::string(optarg));
                stOpt.nTtl = static_cast<int>(n);
                break;
            case 's': stOpt.strSource = optarg; break;
            case 'S':
                if (!ParseInt(optarg, 0, 0xFFFFFFFFL, &n))
                    return CCommandLine::Fail(pError, "bad ssrc: " + std::string(optarg));
                stOpt.nSsrc = static_cast<uint32_t>(n);
                stOpt.bSsrcGiven = true;
                break;
            case 'K': stOpt.strSrtpKey = optarg; break;
            case 'U':
                if (std::string(optarg) == "AES_CM_128_HMAC_SHA1_80") {
                    stOpt.bSrtpShortTag = false;
                } else if (std::string(optarg) == "AES_CM_128_HMAC_SHA1_32") {
                    stOpt.bSrtpShortTag = true;
                } else {
                    return CCommandLine::Fail(pError,
                                              "unknown SRTP suite (AES_CM_128_HMAC_SHA1_80 "
                                              "or AES_CM_128_HMAC_SHA1_32): " +
                                                  std::string(optarg));
                }
                break;
            case 'q': stOpt.bQuiet = true; break;
            case 'h': pOptions->bHelp = true; return 0;
            default: return CCommandLine::OptionError(c, argv, pError);
        }
    }
    if (optind < argc) {
        if (optind + 1 < argc) return CCommandLine::UnexpectedArgument(argv, optind + 1, pError);
        const std::string strDest = argv[optind];
        const size_t nColon = strDest.rfind(':');
        if (nColon == std::string::npos)
            return CCommandLine::Fail(pError, "destination must be GROUP:PORT: " + strDest);
        stOpt.strGroup = strDest.substr(0, nColon);
        if (!ParseInt(strDest.c_str() + nColon + 1, 1, 65535, &n))
            return CCommandLine::Fail(pError, "bad port in " + strDest);
        stOpt.nPort = static_cast<int>(n);
    }
    if (stOpt.strGroup.empty()) {
        return CCommandLine::Fail(pError, "no destination (GROUP:PORT or --group)");
    }
    if (!IsIpv4(stOpt.strGroup)) {
        return CCommandLine::Fail(pError, "not an IPv4 address: " + stOpt.strGroup);
    }
    if (stOpt.nPort < 0) {
        return CCommandLine::Fail(pError, "no destination port (GROUP:PORT or --port)");
    }
    if (!stOpt.strSource.empty() && !IsIpv4(stOpt.strSource)) {
        return CCommandLine::Fail(pError, "not an IPv4 address: " + stOpt.strSource);
    }
    if (!bPayloadTypeGiven) {
        const int nStatic = CCodec::StaticPayloadType(stOpt.eCodec);
        stOpt.nPayloadType = nStatic >= 0 ? nStatic : 111;
    }
    if (stOpt.dToneHz >= CCodec::SampleRate(stOpt.eCodec) / 2.0) {
        return CCommandLine::Fail(pError, "tone frequency " +
                                              std::string(CCodec::Name(stOpt.eCodec)) +
                                              " cannot carry (at or above half its rate)");
    }
    if (stOpt.bLoop && stOpt.strWav.empty())
        return CCommandLine::Fail(pError, "--loop needs --wav");
    if (stOpt.bLoop && stOpt.dDuration < 0) {
        return CCommandLine::Fail(pError, "--loop needs --duration");
    }
    *pOptions = stOpt;
    return 0;
}
