// playout_probe: the measuring ends of the speaker benchmark (scripts/playout-bench.sh). Every
// time it prints is CLOCK_MONOTONIC, so that what the sender sent, what the phone said and
// what the sink played can be set on one time line.
//
//   playout_probe capture SECONDS OUT GROUP:PORT...   every RTP datagram sent to the groups:
//                                                     "NS PORT SEQ" a line
//   playout_probe stamp                               stdin to stdout, each line prefixed with
//                                                     the time it arrived ("%.6f ")
//   playout_probe record OUT.wav                      raw 16-bit mono 16-kHz audio on stdin
//                                                     (parec --raw) into OUT.wav, and the time
//                                                     of its first sample into OUT.wav.start
//   playout_probe bursts OUT.wav SECONDS HZ           an 8-kHz WAV: 0.5 s of silence, then a
//                                                     200-ms tone at the start of every second
// Exit status 0, 1 on a failure (said on stderr), 2 on a usage error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CRtpHeader.h"
#include "CWavWriter.h"

namespace {

int64_t NowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int Capture(double dSeconds, const char* pOut, int nGroups, char** apGroups)
{
    std::FILE* pFile = std::fopen(pOut, "w");
    if (pFile == nullptr) {
        std::perror(pOut);
        return 1;
    }
    std::vector<struct pollfd> fds;
    std::vector<int> ports;
    for (int i = 0; i < nGroups; ++i) {
        const std::string str = apGroups[i];
        const size_t nColon = str.rfind(':');
        struct ip_mreq mreq;
        std::memset(&mreq, 0, sizeof(mreq));
        const int nPort = nColon == std::string::npos ? 0 : std::atoi(str.c_str() + nColon + 1);
        if (nPort <= 0 ||
            inet_pton(AF_INET, str.substr(0, nColon).c_str(), &mreq.imr_multiaddr) != 1) {
            std::fprintf(stderr, "playout_probe: not GROUP:PORT: %s\n", str.c_str());
            return 2;
        }
        const int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int nOne = 1;
        setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
        struct sockaddr_in local;
        std::memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        local.sin_addr = mreq.imr_multiaddr;
        local.sin_port = htons(static_cast<uint16_t>(nPort));
        mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(nFd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0 ||
            setsockopt(nFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
            std::perror("playout_probe: join");
            return 1;
        }
        fds.push_back({nFd, POLLIN, 0});
        ports.push_back(nPort);
    }
    const int64_t nEnd = NowNs() + static_cast<int64_t>(dSeconds * 1e9);
    uint8_t buf[2048];
    for (int64_t nNow = NowNs(); nNow < nEnd; nNow = NowNs()) {
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            const ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
            const int64_t nAt = NowNs();
            RtpInfo rtp;
            if (n > 0 && CRtpHeader::Parse(buf, static_cast<int>(n), &rtp) == 0) {
                std::fprintf(pFile, "%lld %d %u\n", static_cast<long long>(nAt), ports[i],
                             rtp.nSeq);
                std::fflush(pFile);  // read while the capture still runs
            }
        }
    }
    std::fclose(pFile);
    return 0;
}

int Stamp()
{
    char szLine[4096];
    while (std::fgets(szLine, sizeof(szLine), stdin) != nullptr) {
        std::printf("%.6f %s", NowNs() / 1e9, szLine);
        std::fflush(stdout);
    }
    return 0;
}

int Record(const char* pOut)
{
    CWavWriter wav;
    if (wav.Open(pOut, 16000, 1) != 0) {
        std::fprintf(stderr, "playout_probe: cannot write %s\n", pOut);
        return 1;
    }
    // The first sample's time: each read ends at most its own length after the audio it holds
    // was played; the earliest estimate over all reads is the least delayed one.
    int64_t nStart = INT64_MAX;
    int64_t nSamples = 0;
    int16_t buf[1600];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
        if (n <= 0) break;
        const int nCount = static_cast<int>(n / 2);
        nSamples += nCount;
        const int64_t nEstimate = NowNs() - nSamples * 1000000000LL / 16000;
        if (nEstimate < nStart) nStart = nEstimate;
        wav.Write(buf, nCount);
    }
    wav.Close();
    const std::string strStart = std::string(pOut) + ".start";
    std::FILE* pFile = std::fopen(strStart.c_str(), "w");
    if (pFile == nullptr) return 1;
    std::fprintf(pFile, "%.6f\n", nStart / 1e9);
    std::fclose(pFile);
    return 0;
}

int Bursts(const char* pOut, double dSeconds, double dHz)
{
    CWavWriter wav;
    if (wav.Open(pOut, 8000, 1) != 0) return 1;
    const long nAll = std::lround(dSeconds * 8000);
    std::vector<int16_t> samples(static_cast<size_t>(nAll), 0);
    for (long i = 4000; i < nAll; ++i) {
        const long nInSecond = (i - 4000) % 8000;
        if (nInSecond < 1600)
            samples[static_cast<size_t>(i)] =
                static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * dHz * i / 8000.0)));
    }
    wav.Write(samples.data(), static_cast<int>(samples.size()));
    return wav.Close() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string strMode = argc > 1 ? argv[1] : "";
    if (strMode == "capture" && argc >= 5)
        return Capture(std::atof(argv[2]), argv[3], argc - 4, argv + 4);
    if (strMode == "stamp" && argc == 2) return Stamp();
    if (strMode == "record" && argc == 3) return Record(argv[2]);
    if (strMode == "bursts" && argc == 5)
        return Bursts(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    std::fprintf(stderr,
                 "usage: playout_probe capture SECONDS OUT GROUP:PORT...\n"
                 "       playout_probe stamp\n"
                 "       playout_probe record OUT.wav\n"
                 "       playout_probe bursts OUT.wav SECONDS HZ\n");
    return 2;
}
