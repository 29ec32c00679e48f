// tolvane-page: sends one page (RTP of a tone or a WAV file, G.711, G.722 or Opus) to a group
// and port.
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CCodec.h"
#include "CFrameEncoder.h"
#include "CPageOptions.h"
#include "CPageSender.h"
#include "CPageSource.h"
#include "CRtpPacketizer.h"
#include "CWavReader.h"

namespace {

// Written by the handler and read by normal code, hence volatile sig_atomic_t. Run gets its
// address to notice the stop, and main reads it again for the closing summary.
volatile sig_atomic_t g_nStop = 0;

void OnStopSignal(int)
{
    // A plain store is all that happens here, since few library calls are allowed inside a signal
    // handler.
    g_nStop = 1;
}

void InstallSignals()
{
    struct sigaction sa;
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the pacing sleep must end at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    PageOptions options;
    std::string strError;
    // Bad usage ends with status 2 and later failures with 1, so a script can tell them apart.
    if (CPageOptions::Parse(argc, argv, &options, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n%s", strError.c_str(), CPageOptions::Usage());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(CPageOptions::Usage(), stdout);
        return 0;
    }

    CFrameEncoder encoder;
    if (encoder.Open(options.eCodec, options.nBitrate, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n", strError.c_str());
        return 1;
    }
    // The tone and the WAV samples are both prepared at the codec's own rate, so the encoder gets
    // frames of the length it expects.
    const int nRate = CCodec::SampleRate(options.eCodec);
    CPageSource source;
    if (options.strWav.empty()) {
        // A negative duration means none was asked for: a tone then lasts 10 s, while a duration
        // of 0 is passed on as 0. For a WAV file the value goes to InitSamples unchanged.
        const double dSeconds = options.dDuration < 0 ? 10.0 : options.dDuration;
        source.InitTone(options.dToneHz, options.dVolume, dSeconds, nRate);
    } else {
        std::vector<int16_t> samples;
        if (CWavReader::Load(options.strWav, nRate, &samples, &strError) != 0) {
            std::fprintf(stderr, "tolvane-page: %s: %s\n", options.strWav.c_str(),
                         strError.c_str());
            return 1;
        }
        if (source.InitSamples(std::move(samples), options.bLoop, options.dDuration, nRate) != 0) {
            std::fprintf(stderr, "tolvane-page: %s: no audio in the file\n",
                         options.strWav.c_str());
            return 1;
        }
    }

    std::random_device random;
    // The flag, not the value, tells whether an SSRC was given, so 0 can be chosen too. The cast
    // below keeps the low 16 bits of a 32-bit random number for the sequence number.
    const uint32_t nSsrc = options.bSsrcGiven ? options.nSsrc : random();
    CRtpPacketizer packetizer(options.nPayloadType, nSsrc, static_cast<uint16_t>(random()),
                              random());

    CPageSender sender;
    if (sender.Open(options, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n", strError.c_str());
        return 1;
    }
    // Installed once setup has succeeded; until then an interrupt has its default effect and ends
    // the program at once.
    InstallSignals();
    if (!options.bQuiet) {
        // Frames last 20 ms, so 50 make a second: 500 frames are shown as 10.00 s.
        std::printf("tolvane-page: paging %s:%d, %s as payload type %d, ssrc 0x%08x, %s, %.2f s",
                    options.strGroup.c_str(), options.nPort, CCodec::Name(options.eCodec),
                    options.nPayloadType, nSsrc,
                    options.strWav.empty() ? "tone" : options.strWav.c_str(),
                    source.GetFrameCount() / 50.0);
        if (options.dLossPercent > 0 || options.nJitterMs > 0)
            std::printf(", %.1f %% loss, up to %d ms jitter", options.dLossPercent,
                        options.nJitterMs);
        std::printf("\n");
        // Into a pipe or file stdout is fully buffered, and without the flush this line would
        // appear only after the page.
        std::fflush(stdout);
    }
    PageStats stats;
    if (sender.Run(&source, &encoder, &packetizer, &g_nStop, &stats) != 0) {
        std::fprintf(stderr, "tolvane-page: a frame could not be encoded\n");
        return 1;
    }
    if (!options.bQuiet) {
        // Packets left out and send errors are reported but do not change the exit status.
        std::printf("tolvane-page: sent %ld packets (%ld bytes) in %.2f s%s", stats.nPackets,
                    stats.nBytes, stats.dSeconds, g_nStop ? ", stopped by a signal" : "");
        if (stats.nDropped > 0) std::printf(", %ld left out", stats.nDropped);
        if (stats.nSendErrors > 0) std::printf(", %ld send errors", stats.nSendErrors);
        std::printf("\n");
    }
    return 0;
}
