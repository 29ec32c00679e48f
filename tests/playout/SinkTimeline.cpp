// playout_timeline: what a recording of the speaker's sink holds, as a timeline of segments:
// silence, one of the given tones, or other sound. The playout tests and the benchmark read it
// to tell when each page was heard, how loud, and where it fell silent.
//
//   playout_timeline FILE.wav --freq HZ [--freq HZ ...] [--frame-ms N] [--min-rms R]
//
// Method: the file (any rate, mixed to mono) is cut into frames of --frame-ms (default 10);
// a frame is silent below --min-rms (default 300 of 32767); otherwise it belongs to the tone
// that holds the largest share of its energy (a Goertzel filter at each given frequency),
// or is "other" when no tone holds half of it. Runs of equal frames make one segment; a run
// shorter than two frames joins the segment before it.
// Output: one line a segment, "LABEL START END RMS" (seconds, and the mean RMS of 32767),
// LABEL a frequency as given, "silence" or "other". Exit status 0, or 2 on a usage or file
// error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CWavReader.h"

namespace {

const int RATE = 16000;

double Goertzel(const int16_t* p, int n, double dHz)
{
    const double dW = 2.0 * M_PI * dHz / RATE;
    const double dCoeff = 2.0 * std::cos(dW);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double s0 = p[i] + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Power of the bin, scaled to compare with the frame's energy (sum of squares).
    return (s1 * s1 + s2 * s2 - dCoeff * s1 * s2) * 2.0 / n;
}

struct Segment {
    int nLabel;  // index into the frequencies; -1 silence, -2 other
    int nFirst, nLast;
    double dRmsSum;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<double> freqs;
    std::vector<std::string> names;
    int nFrameMs = 10;
    double dMinRms = 300.0;
    const char* pFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string str = argv[i];
        if (i + 1 < argc && str == "--freq") {
            names.push_back(argv[++i]);
            freqs.push_back(std::atof(names.back().c_str()));
        } else if (i + 1 < argc && str == "--frame-ms") {
            nFrameMs = std::atoi(argv[++i]);
        } else if (i + 1 < argc && str == "--min-rms") {
            dMinRms = std::atof(argv[++i]);
        } else if (pFile == nullptr && str[0] != '-') {
            pFile = argv[i];
        } else {
            pFile = nullptr;
            break;
        }
    }
    if (pFile == nullptr || freqs.empty() || nFrameMs < 5 || nFrameMs > 1000) {
        std::fprintf(stderr,
                     "usage: playout_timeline FILE.wav --freq HZ [--freq HZ ...] [--frame-ms N] "
                     "[--min-rms R]\n");
        return 2;
    }
    std::vector<int16_t> samples;
    std::string strError;
    if (CWavReader::Load(pFile, RATE, &samples, &strError) != 0) {
        std::fprintf(stderr, "playout_timeline: %s: %s\n", pFile, strError.c_str());
        return 2;
    }
    const int nFrame = RATE * nFrameMs / 1000;
    const int nFrames = static_cast<int>(samples.size()) / nFrame;
    std::vector<Segment> segments;
    for (int f = 0; f < nFrames; ++f) {
        const int16_t* p = samples.data() + static_cast<size_t>(f) * nFrame;
        double dEnergy = 0.0;
        for (int i = 0; i < nFrame; ++i) dEnergy += static_cast<double>(p[i]) * p[i];
        const double dRms = std::sqrt(dEnergy / nFrame);
        int nLabel = -1;
        if (dRms >= dMinRms) {
            nLabel = -2;
            double dBest = 0.5;
            for (size_t k = 0; k < freqs.size(); ++k) {
                const double dShare = Goertzel(p, nFrame, freqs[k]) / dEnergy;
                if (dShare > dBest) {
                    dBest = dShare;
                    nLabel = static_cast<int>(k);
                }
            }
        }
        if (!segments.empty() && segments.back().nLabel == nLabel) {
            segments.back().nLast = f;
            segments.back().dRmsSum += dRms;
        } else {
            segments.push_back({nLabel, f, f, dRms});
        }
    }
    // A run of a single frame (a fade, a frame cut by a boundary) joins the segment before it.
    std::vector<Segment> merged;
    for (const Segment& s : segments) {
        if (!merged.empty() && (s.nLast - s.nFirst < 1 || merged.back().nLabel == s.nLabel)) {
            merged.back().nLast = s.nLast;
            merged.back().dRmsSum += s.dRmsSum;
        } else {
            merged.push_back(s);
        }
    }
    for (const Segment& s : merged) {
        const char* pLabel = s.nLabel == -1   ? "silence"
                             : s.nLabel == -2 ? "other"
                                              : names[static_cast<size_t>(s.nLabel)].c_str();
        std::printf("%s %.3f %.3f %.0f\n", pLabel, s.nFirst * nFrameMs / 1000.0,
                    (s.nLast + 1) * nFrameMs / 1000.0, s.dRmsSum / (s.nLast - s.nFirst + 1));
    }
    return 0;
}
