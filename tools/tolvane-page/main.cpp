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

// Set by the signal handler and polled by CPageSender::Run through a pointer. volatile
// sig_atomic_t is a type that a handler may portably write.
volatile sig_atomic_t g_nStop = 0;

void OnStopSignal(int)
{
    g_nStop = 1;
}

// Gives both signals the same orderly end: the handler only sets the flag, Run leaves its loop,
// and main still prints the totals.
void InstallSignals()
{
    struct sigaction stAction;
    stAction.sa_handler = OnStopSignal;
    sigemptyset(&stAction.sa_mask);
    stAction.sa_flags = 0;  // no SA_RESTART: the pacing sleep must end at once
    sigaction(SIGINT, &stAction, nullptr);
    sigaction(SIGTERM, &stAction, nullptr);
}

}  // namespace

// Sets up the encoder, the source, the packetizer and the sender in turn, then lets Run do the
// whole page. The exit code is 2 for a bad command line, 1 when a later step fails, and 0
// otherwise, which includes --help, a page stopped by a signal and one with send errors.
int main(int argc, char** argv)
{
    PageOptions stOptions;
    std::string strError;
    if (CPageOptions::Parse(argc, argv, &stOptions, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n%s", strError.c_str(), CPageOptions::Usage());
        return 2;
    }
    if (stOptions.bHelp) {
        std::fputs(CPageOptions::Usage(), stdout);
        return 0;
    }

    CFrameEncoder oEncoder;
    if (oEncoder.Open(stOptions.eCodec, stOptions.nBitrate, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n", strError.c_str());
        return 1;
    }
    // Both kinds of source are set up at the codec's rate, because Run refuses a source whose
    // frame size differs from the encoder's.
    const int nRate = CCodec::SampleRate(stOptions.eCodec);
    CPageSource oSource;
    if (stOptions.strWav.empty()) {
        // Any negative duration counts as not given, not just -1.
        const double dSeconds = stOptions.dDuration < 0 ? 10.0 : stOptions.dDuration;
        oSource.InitTone(stOptions.dToneHz, stOptions.dVolume, dSeconds, nRate);
    } else {
        std::vector<int16_t> vSamples;
        if (CWavReader::Load(stOptions.strWav, nRate, &vSamples, &strError) != 0) {
            std::fprintf(stderr, "tolvane-page: %s: %s\n", stOptions.strWav.c_str(),
                         strError.c_str());
            return 1;
        }
        if (oSource.InitSamples(std::move(vSamples), stOptions.bLoop, stOptions.dDuration, nRate) !=
            0) {
            std::fprintf(stderr, "tolvane-page: %s: no audio in the file\n",
                         stOptions.strWav.c_str());
            return 1;
        }
    }

    std::random_device oRandom;
    // SSRC, first sequence number and first timestamp come from separate draws. None of them uses
    // the seed option, which covers only loss and jitter, so they vary between runs even with a
    // fixed seed. The cast keeps the low 16 bits for the sequence number.
    const uint32_t nSsrc = stOptions.bSsrcGiven ? stOptions.nSsrc : oRandom();
    CRtpPacketizer oPacketizer(stOptions.nPayloadType, nSsrc, static_cast<uint16_t>(oRandom()),
                               oRandom());

    CPageSender oSender;
    if (oSender.Open(stOptions, &strError) != 0) {
        std::fprintf(stderr, "tolvane-page: %s\n", strError.c_str());
        return 1;
    }
    // Installed only once setup is done, so until here SIGINT and SIGTERM keep the action the
    // process started with.
    InstallSignals();
    if (!stOptions.bQuiet) {
        // The length shown comes from the frame count at 50 frames a second, so 500 frames print
        // as 10.00 s.
        std::printf("tolvane-page: paging %s:%d, %s as payload type %d, ssrc 0x%08x, %s, %.2f s",
                    stOptions.strGroup.c_str(), stOptions.nPort, CCodec::Name(stOptions.eCodec),
                    stOptions.nPayloadType, nSsrc,
                    stOptions.strWav.empty() ? "tone" : stOptions.strWav.c_str(),
                    oSource.GetFrameCount() / 50.0);
        if (stOptions.dLossPercent > 0 || stOptions.nJitterMs > 0)
            std::printf(", %.1f %% loss, up to %d ms jitter", stOptions.dLossPercent,
                        stOptions.nJitterMs);
        std::printf("\n");
        // When stdout is a pipe or a file it is usually buffered in full, and without the flush
        // this line would appear only after the page had ended.
        std::fflush(stdout);
    }
    PageStats stStats;
    if (oSender.Run(&oSource, &oEncoder, &oPacketizer, &g_nStop, &stStats) != 0) {
        std::fprintf(stderr, "tolvane-page: a frame could not be encoded\n");
        return 1;
    }
    if (!stOptions.bQuiet) {
        std::printf("tolvane-page: sent %ld packets (%ld bytes) in %.2f s%s", stStats.nPackets,
                    stStats.nBytes, stStats.dSeconds, g_nStop ? ", stopped by a signal" : "");
        if (stStats.nDropped > 0) std::printf(", %ld left out", stStats.nDropped);
        if (stStats.nSendErrors > 0) std::printf(", %ld send errors", stStats.nSendErrors);
        std::printf("\n");
    }
    return 0;
}
