// tolvane-page: sends one page (G.711 RTP of a tone or a WAV file) to a group and port.
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CG711.h"
#include "CPageOptions.h"
#include "CPageSender.h"
#include "CPageSource.h"
#include "CRtpPacketizer.h"
#include "CWavReader.h"

namespace {

volatile sig_atomic_t g_nStop = 0;

void OnStopSignal(int) {
    g_nStop = 1;
}

void InstallSignals() {
    struct sigaction sa;
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the pacing sleep must end at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    PageOptions options;
    std::string strError;
    if (CPageOptions::Parse(argc, argv, &options, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n%s", strError.c_str(), CPageOptions::Usage());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(CPageOptions::Usage(), stdout);
        return 0;
    }

    CPageSource source;
    if (options.strWav.empty()) {
        const double dSeconds = options.dDuration < 0 ? 10.0 : options.dDuration;
        source.InitTone(options.dToneHz, options.dVolume, dSeconds);
    } else {
        std::vector<int16_t> samples;
        if (CWavReader::Load(options.strWav, CPageSource::RATE, &samples, &strError) != 0) {
            std::fprintf(stderr, "tolvane-page: %s: %s\n", options.strWav.c_str(),
                         strError.c_str());
            return 1;
        }
        if (source.InitSamples(std::move(samples), options.bLoop, options.dDuration) != 0) {
            std::fprintf(stderr, "tolvane-page: %s: no audio in the file\n",
                         options.strWav.c_str());
            return 1;
        }
    }

    std::random_device random;
    const uint32_t nSsrc = options.bSsrcGiven ? options.nSsrc : random();
    CRtpPacketizer packetizer(options.nPayloadType, nSsrc, static_cast<uint16_t>(random()),
                              random());

    CPageSender sender;
    if (sender.Open(options, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n", strError.c_str());
        return 1;
    }
    InstallSignals();
    if (!options.bQuiet) {
        std::printf("tolvane-page: paging %s:%d, %s, ssrc 0x%08x, %s, %.2f s\n",
                    options.strGroup.c_str(), options.nPort,
                    CG711::PayloadName(options.nPayloadType), nSsrc,
                    options.strWav.empty() ? "tone" : options.strWav.c_str(),
                    source.GetFrameCount() * CPageSource::FRAME_SAMPLES /
                        static_cast<double>(CPageSource::RATE));
        std::fflush(stdout);
    }
    PageStats stats;
    sender.Run(&source, &packetizer, &g_nStop, &stats);
    if (!options.bQuiet) {
        std::printf("tolvane-page: sent %ld packets (%ld bytes) in %.2f s%s", stats.nPackets,
                    stats.nBytes, stats.dSeconds, g_nStop ? ", stopped by a signal" : "");
        if (stats.nSendErrors > 0) std::printf(", %ld send errors", stats.nSendErrors);
        std::printf("\n");
    }
    return 0;
}
