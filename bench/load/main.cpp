// tolvane-bench-load: the load generator and sink of the relay benchmarks.
//
// One run: bind the sink ports, send a warm-up stream on every channel until each channel's
// datagrams come back through the relay under test (the relay has joined, and for our daemon
// the phone has read the call), then send the measured phase without a gap, wait for the
// stragglers, and print one JSON object with loss, reordering, latency and, for the relay
// processes named with --pid, CPU time and allocations over the measured phase and peak RSS.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchPayload.h"
#include "CLoadSender.h"
#include "CLoadSink.h"
#include "CProcProbe.h"

namespace {

struct Options {
    std::vector<sockaddr_in> vChannels;
    std::vector<uint16_t> vSinkPorts;
    double fRate = 50.0;       // measured datagrams/s per channel
    uint32_t nCount = 500;     // measured datagrams per channel
    double fWarmupRate = 0.0;  // 0: min(rate, 50)
    double fWarmupMin = 0.2;   // seconds of warm-up after every channel relays
    double fWarmupMax = 15.0;
    size_t nSize = 172;
    std::vector<unsigned char> vSrtpKey;  // empty: plain RTP
    std::vector<pid_t> vPids;
    std::string strAllocFile;
    std::string strLatencyOut;
    int nDrainMs = 300;  // end of the wait once nothing arrived for this long
};

void Usage(FILE* pOut)
{
    fprintf(pOut,
            "usage: tolvane-bench-load --channel GROUP:PORT [--channel ...] [options]\n"
            "  --channel GROUP:PORT   a multicast channel to send to (repeat, in order)\n"
            "  --sink-port PORT       a loopback port to receive on (repeat; default 200..220)\n"
            "  --rate R               measured datagrams per second per channel (50)\n"
            "  --count N              measured datagrams per channel (500)\n"
            "  --warmup-rate R        warm-up datagrams per second per channel (min(R, 50))\n"
            "  --warmup-min S         warm-up seconds once every channel relays (0.2)\n"
            "  --warmup-max S         give up when a channel has not relayed by then (15)\n"
            "  --size BYTES           datagram size, RTP header included (172)\n"
            "  --pid PID              a relay process to measure (repeat)\n"
            "  --alloc-counter FILE   counter file of the counting allocator\n"
            "  --latency-out FILE     write every measured latency (microseconds), one a line\n"
            "  --drain-ms MS          stop waiting once nothing arrived for MS (300)\n"
            "  --srtp-key-hex HEX     send SRTP (AES_CM_128_HMAC_SHA1_80) with this 30-byte key\n"
            "Prints one JSON object. Exit 0, 2 on bad usage, 3 when the relay never relayed.\n");
}

// Splits the text at its last ':'. *pAddr may be partly filled even when the text is rejected, so
// it counts only after a true result.
bool ParseChannel(const char* pText, sockaddr_in* pAddr)
{
    std::string strText(pText);
    size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos) return false;
    int nPort = atoi(strText.c_str() + nColon + 1);
    memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sin_family = AF_INET;
    pAddr->sin_port = htons(static_cast<uint16_t>(nPort));
    // The range test uses the int, not the narrowed copy: 70000 would wrap to 4464 in sin_port but
    // is rejected here. A port without digits gives 0 from atoi and fails too.
    return nPort > 0 && nPort < 65536 &&
           inet_pton(AF_INET, strText.substr(0, nColon).c_str(), &pAddr->sin_addr) == 1;
}

int ParseOptions(int argc, char** argv, Options* pOpt)
{
    static const struct option aLong[] = {{"channel", required_argument, nullptr, 'c'},
                                          {"sink-port", required_argument, nullptr, 'p'},
                                          {"rate", required_argument, nullptr, 'r'},
                                          {"count", required_argument, nullptr, 'n'},
                                          {"warmup-rate", required_argument, nullptr, 'w'},
                                          {"warmup-min", required_argument, nullptr, 'm'},
                                          {"warmup-max", required_argument, nullptr, 'M'},
                                          {"size", required_argument, nullptr, 's'},
                                          {"pid", required_argument, nullptr, 'P'},
                                          {"alloc-counter", required_argument, nullptr, 'a'},
                                          {"latency-out", required_argument, nullptr, 'l'},
                                          {"drain-ms", required_argument, nullptr, 'd'},
                                          {"srtp-key-hex", required_argument, nullptr, 'k'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, "h", aLong, nullptr)) != -1) {
        switch (nOpt) {
            case 'c': {
                sockaddr_in stAddr;
                if (!ParseChannel(optarg, &stAddr)) {
                    fprintf(stderr, "bad channel '%s' (GROUP:PORT)\n", optarg);
                    return 2;
                }
                pOpt->vChannels.push_back(stAddr);
                break;
            }
            case 'p': pOpt->vSinkPorts.push_back(static_cast<uint16_t>(atoi(optarg))); break;
            case 'r': pOpt->fRate = atof(optarg); break;
            case 'n': pOpt->nCount = static_cast<uint32_t>(strtoul(optarg, nullptr, 10)); break;
            case 'w': pOpt->fWarmupRate = atof(optarg); break;
            case 'm': pOpt->fWarmupMin = atof(optarg); break;
            case 'M': pOpt->fWarmupMax = atof(optarg); break;
            case 's': pOpt->nSize = static_cast<size_t>(atoi(optarg)); break;
            case 'P': pOpt->vPids.push_back(static_cast<pid_t>(atoi(optarg))); break;
            case 'a': pOpt->strAllocFile = optarg; break;
            case 'l': pOpt->strLatencyOut = optarg; break;
            case 'd': pOpt->nDrainMs = atoi(optarg); break;
            case 'k': {
                const std::string strHex = optarg;
                if (strHex.size() != 60) {
                    fprintf(stderr, "--srtp-key-hex needs 60 hex digits\n");
                    return 2;
                }
                pOpt->vSrtpKey.clear();
                for (size_t i = 0; i < 60; i += 2) {
                    pOpt->vSrtpKey.push_back(static_cast<unsigned char>(
                        strtoul(strHex.substr(i, 2).c_str(), nullptr, 16)));
                }
                break;
            }
            case 'h': Usage(stdout); return 1;
            default: Usage(stderr); return 2;
        }
    }
    if (pOpt->vChannels.empty() || pOpt->fRate <= 0.0 || pOpt->nCount == 0) {
        Usage(stderr);
        return 2;
    }
    if (pOpt->vSinkPorts.empty()) {
        for (uint16_t nPort = 200; nPort <= 220; ++nPort) pOpt->vSinkPorts.push_back(nPort);
    }
    if (pOpt->fWarmupRate <= 0.0) pOpt->fWarmupRate = std::min(pOpt->fRate, 50.0);
    return 0;
}

// Uses the steady clock, so a change of the system time cannot shorten or stretch the waits.
double SecondsSince(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// Three decimals of a microsecond keep the full nanosecond value: 123456 ns becomes 123.456. A
// file that cannot be opened is reported on stderr and the run goes on.
void WriteLatencies(const std::string& strPath, const std::vector<int64_t>& vNs)
{
    FILE* pFile = fopen(strPath.c_str(), "w");
    if (pFile == nullptr) {
        perror(strPath.c_str());
        return;
    }
    for (int64_t nNs : vNs) fprintf(pFile, "%.3f\n", static_cast<double>(nNs) / 1000.0);
    fclose(pFile);
}

}  // namespace

int main(int argc, char** argv)
{
    Options stOpt;
    int nParsed = ParseOptions(argc, argv, &stOpt);
    if (nParsed != 0) return nParsed == 1 ? 0 : 2;
    // Without this, every sleep of the pacing loop overshoots by the default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    const uint32_t nChannels = static_cast<uint32_t>(stOpt.vChannels.size());
    bench::CLoadSink stSink(nChannels, stOpt.nCount);
    bench::CLoadSender stSender;
    if (stSink.Open(stOpt.vSinkPorts) != 0 || stSender.Open(stOpt.vChannels, stOpt.nSize) != 0 ||
        (!stOpt.vSrtpKey.empty() && stSender.SetSrtpKey(stOpt.vSrtpKey.data()) != 0)) {
        return 1;
    }
    stSink.Start();

    // Warm-up: until every channel relays, then fWarmupMin more, at most fWarmupMax in all.
    auto tWarm = std::chrono::steady_clock::now();
    double fAllWarmAt = -1.0;
    auto fnWarmDone = [&]() {
        double fNow = SecondsSince(tWarm);
        if (fAllWarmAt < 0.0 && stSink.WarmChannels() == nChannels) fAllWarmAt = fNow;
        return (fAllWarmAt >= 0.0 && fNow >= fAllWarmAt + stOpt.fWarmupMin) ||
               fNow >= stOpt.fWarmupMax;
    };
    uint32_t nWarmMax = static_cast<uint32_t>(stOpt.fWarmupRate * (stOpt.fWarmupMax + 1.0)) + 1;
    stSender.SendPhase(stOpt.fWarmupRate, nWarmMax, bench::kStampWarmup, fnWarmDone);
    double fWarmSeconds = SecondsSince(tWarm);
    bool bWarm = stSink.WarmChannels() == nChannels;

    bench::CProcProbe stProbe(stOpt.vPids, stOpt.strAllocFile);
    bench::ProcSample stBefore = stProbe.Sample();
    bench::SendResult stSent;
    if (bWarm) {
        stSent = stSender.SendPhase(stOpt.fRate, stOpt.nCount, 0, nullptr);
        // Stragglers: wait while datagrams keep arriving, at most 5 s.
        auto tDrain = std::chrono::steady_clock::now();
        uint64_t nLast = stSink.Measured();
        auto tProgress = tDrain;
        while (stSink.Measured() < stSent.nSent && SecondsSince(tDrain) < 5.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            uint64_t nNow = stSink.Measured();
            if (nNow != nLast) {
                nLast = nNow;
                tProgress = std::chrono::steady_clock::now();
            } else if (SecondsSince(tProgress) * 1000.0 >= stOpt.nDrainMs) {
                break;
            }
        }
    }
    bench::ProcSample stAfter = stProbe.Sample();
    std::vector<int64_t> vPeakKb = stProbe.PeakRssKb();
    stSink.Stop();

    bench::CLatencyStats& stStats = stSink.Stats();
    if (!stOpt.strLatencyOut.empty()) WriteLatencies(stOpt.strLatencyOut, stStats.Samples());
    double fAchieved = stSent.fSeconds > 0.0
                           ? static_cast<double>(stSent.nSent) / stSent.fSeconds / nChannels
                           : 0.0;
    printf(
        "{\"ok\": %s, \"channels\": %u, \"rate_per_channel\": %.1f, \"size\": %zu, "
        "\"warmup_seconds\": %.3f, \"warm_channels\": %u, \"warm_received\": %llu, "
        "\"expected\": %llu, \"sent\": %llu, \"send_errors\": %llu, \"send_seconds\": %.4f, "
        "\"achieved_rate_per_channel\": %.1f, "
        "\"received\": %llu, \"lost\": %llu, \"duplicates\": %llu, \"reordered\": %llu, "
        "\"out_of_range\": %llu, \"foreign\": %llu, "
        "\"p50_us\": %.3f, \"p99_us\": %.3f, \"max_us\": %.3f, "
        "\"cpu_ns\": %lld, \"user_ticks\": %lld, \"sys_ticks\": %lld, \"allocs\": %lld, "
        "\"peak_rss_kb\": [",
        bWarm ? "true" : "false", nChannels, stOpt.fRate, stOpt.nSize, fWarmSeconds,
        stSink.WarmChannels(), static_cast<unsigned long long>(stSink.WarmArrivals()),
        static_cast<unsigned long long>(stStats.Expected()),
        static_cast<unsigned long long>(stSent.nSent),
        static_cast<unsigned long long>(stSent.nSendErrors), stSent.fSeconds, fAchieved,
        static_cast<unsigned long long>(stStats.Received()),
        static_cast<unsigned long long>(bWarm ? stStats.Lost() : 0),
        static_cast<unsigned long long>(stStats.Duplicates()),
        static_cast<unsigned long long>(stStats.Reordered()),
        static_cast<unsigned long long>(stStats.OutOfRange()),
        static_cast<unsigned long long>(stSink.Foreign()),
        static_cast<double>(stStats.Percentile(0.50)) / 1000.0,
        static_cast<double>(stStats.Percentile(0.99)) / 1000.0,
        static_cast<double>(stStats.Max()) / 1000.0,
        static_cast<long long>(stAfter.nCpuNs - stBefore.nCpuNs),
        static_cast<long long>(stAfter.nUserTicks - stBefore.nUserTicks),
        static_cast<long long>(stAfter.nSysTicks - stBefore.nSysTicks),
        static_cast<long long>(
            stBefore.nAllocs < 0 || stAfter.nAllocs < 0 ? -1 : stAfter.nAllocs - stBefore.nAllocs));
    for (size_t i = 0; i < vPeakKb.size(); ++i) {
        printf("%s%lld", i == 0 ? "" : ", ", static_cast<long long>(vPeakKb[i]));
    }
    printf("]}\n");
    return bWarm ? 0 : 3;
}
