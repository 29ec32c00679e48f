// interop_tone: finds the tone in a 16-bit PCM WAV file and checks its frequency, its duration
// and that it is a clean tone, so that a test can tell that a media engine decoded the relayed
// stream into the audio that the sender sent.
//
//   interop_tone FILE --freq HZ [--tol-hz T] [--min-sec A] [--max-sec B] [--max-gap-ms G]
//                [--min-purity P] [--min-rms R]
//
// Method: the signal (first channel) is cut into 10-ms frames; a frame is active when its RMS
// exceeds --min-rms (default 300 of 32767). The tone's span runs from the first to the last
// active frame; its duration is the span's length, and the longest run of inactive frames inside
// it is the longest gap (a lost stretch of audio). The frequency is the peak of a Goertzel sweep
// over the span (5-Hz steps over a quarter second, then 0.1-Hz steps over up to one second), and
// the purity is the share of the signal's energy at that frequency: about 1 for a clean tone,
// far less for noise or for audio decoded with the wrong G.711 law.
// Defaults: --tol-hz 5, --min-sec 0, --max-sec 1e9, --max-gap-ms 60, --min-purity 0.98 (G.711
// coding keeps a tone above 0.99; A-law decoded as mu-law falls to about 0.9).
// Exit status: 0 all checks hold, 1 a check failed, 2 usage or file error.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Wav {
    int nRate = 0;
    int nChannels = 0;
    std::vector<double> vSamples;  // first channel only
};

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Reads a RIFF/WAVE file of 16-bit PCM. A data chunk whose size field is 0 or runs past the end
// of the file (a writer that was stopped before it could fix up its header) is read to the end.
int ReadWav(const char* pPath, Wav& wav, std::string& sError)
{
    std::FILE* pFile = std::fopen(pPath, "rb");
    if (pFile == nullptr) {
        sError = std::string("cannot open ") + pPath;
        return -1;
    }
    std::vector<unsigned char> v;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pFile)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(pFile);
    if (v.size() < 12 || std::memcmp(v.data(), "RIFF", 4) != 0 ||
        std::memcmp(v.data() + 8, "WAVE", 4) != 0) {
        sError = "not a RIFF/WAVE file";
        return -1;
    }
    int nBits = 0;
    size_t nPos = 12;
    while (nPos + 8 <= v.size()) {
        const unsigned char* pChunk = v.data() + nPos;
        size_t nSize = Le32(pChunk + 4);
        size_t nBody = nPos + 8;
        if (std::memcmp(pChunk, "fmt ", 4) == 0 && nSize >= 16 && nBody + 16 <= v.size()) {
            uint16_t nFormat = Le16(v.data() + nBody);
            wav.nChannels = Le16(v.data() + nBody + 2);
            wav.nRate = static_cast<int>(Le32(v.data() + nBody + 4));
            nBits = Le16(v.data() + nBody + 14);
            if ((nFormat != 1 && nFormat != 0xFFFE) || nBits != 16 || wav.nChannels < 1 ||
                wav.nRate <= 0) {
                sError = "not 16-bit PCM (format " + std::to_string(nFormat) + ", " +
                         std::to_string(nBits) + " bits)";
                return -1;
            }
        } else if (std::memcmp(pChunk, "data", 4) == 0) {
            if (wav.nRate == 0) {
                sError = "data chunk before fmt chunk";
                return -1;
            }
            if (nSize == 0 || nSize > v.size() - nBody) nSize = v.size() - nBody;
            size_t nFrame = 2 * static_cast<size_t>(wav.nChannels);
            for (size_t i = 0; i + nFrame <= nSize; i += nFrame) {
                wav.vSamples.push_back(static_cast<int16_t>(Le16(v.data() + nBody + i)));
            }
            return 0;
        }
        nPos = nBody + nSize + (nSize & 1);
    }
    sError = "no data chunk";
    return -1;
}

// Squared magnitude of the signal's component at dFreq over [nBegin, nBegin + nLen).
double Goertzel(const std::vector<double>& v, size_t nBegin, size_t nLen, double dFreq, int nRate)
{
    const double dCoeff = 2.0 * std::cos(2.0 * M_PI * dFreq / nRate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = nBegin; i < nBegin + nLen; ++i) {
        double s0 = v[i] + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - dCoeff * s1 * s2;
}

double Sweep(const std::vector<double>& v, size_t nBegin, size_t nLen, int nRate, double dFrom,
             double dTo, double dStep)
{
    double dBest = dFrom, dBestPower = -1.0;
    for (double f = dFrom; f <= dTo; f += dStep) {
        double p = Goertzel(v, nBegin, nLen, f, nRate);
        if (p > dBestPower) {
            dBestPower = p;
            dBest = f;
        }
    }
    return dBest;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: interop_tone FILE --freq HZ [--tol-hz T] [--min-sec A] [--max-sec B]\n"
                     "                    [--max-gap-ms G] [--min-purity P] [--min-rms R]\n");
        return 2;
    }
    double dFreq = -1, dTol = 5, dMinSec = 0, dMaxSec = 1e9, dMaxGapMs = 60, dMinPurity = 0.98,
           dMinRms = 300;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string sArg = argv[i];
        double d = std::atof(argv[i + 1]);
        if (sArg == "--freq")
            dFreq = d;
        else if (sArg == "--tol-hz")
            dTol = d;
        else if (sArg == "--min-sec")
            dMinSec = d;
        else if (sArg == "--max-sec")
            dMaxSec = d;
        else if (sArg == "--max-gap-ms")
            dMaxGapMs = d;
        else if (sArg == "--min-purity")
            dMinPurity = d;
        else if (sArg == "--min-rms")
            dMinRms = d;
        else {
            std::fprintf(stderr, "interop_tone: unknown option %s\n", sArg.c_str());
            return 2;
        }
    }
    if (dFreq <= 0 || argc % 2 != 0) {
        std::fprintf(stderr, "interop_tone: --freq is required\n");
        return 2;
    }
    Wav wav;
    std::string sError;
    if (ReadWav(argv[1], wav, sError) != 0) {
        std::fprintf(stderr, "interop_tone: %s: %s\n", argv[1], sError.c_str());
        return 2;
    }
    const size_t nFrame = static_cast<size_t>(wav.nRate) / 100;
    const size_t nFrames = wav.vSamples.size() / nFrame;
    std::printf("%s: %d Hz, %d channel(s), %.3f s\n", argv[1], wav.nRate, wav.nChannels,
                static_cast<double>(wav.vSamples.size()) / wav.nRate);
    long nFirst = -1, nLast = -1, nGap = 0, nLongestGap = 0;
    for (size_t f = 0; f < nFrames; ++f) {
        double dSum = 0;
        for (size_t i = f * nFrame; i < (f + 1) * nFrame; ++i)
            dSum += wav.vSamples[i] * wav.vSamples[i];
        bool bActive = std::sqrt(dSum / nFrame) > dMinRms;
        if (bActive) {
            if (nFirst < 0) nFirst = static_cast<long>(f);
            nLast = static_cast<long>(f);
            if (nGap > nLongestGap) nLongestGap = nGap;
            nGap = 0;
        } else if (nFirst >= 0) {
            ++nGap;
        }
    }
    if (nFirst < 0) {
        std::printf("FAIL: no tone: no 10-ms frame above RMS %.0f\n", dMinRms);
        return 1;
    }
    const size_t nBegin = static_cast<size_t>(nFirst) * nFrame;
    const size_t nSpan = static_cast<size_t>(nLast - nFirst + 1) * nFrame;
    const double dSeconds = static_cast<double>(nSpan) / wav.nRate;
    // The quarter second and the second are taken from the middle of the span, clear of the
    // edges where a decoder may fade in or out.
    size_t nShort = std::min(nSpan, static_cast<size_t>(wav.nRate) / 4);
    size_t nLong = std::min(nSpan, static_cast<size_t>(wav.nRate));
    size_t nShortBegin = nBegin + (nSpan - nShort) / 2, nLongBegin = nBegin + (nSpan - nLong) / 2;
    double dCoarse =
        Sweep(wav.vSamples, nShortBegin, nShort, wav.nRate, 50.0, wav.nRate / 2.0 - 50.0, 5.0);
    double dFound =
        Sweep(wav.vSamples, nLongBegin, nLong, wav.nRate, dCoarse - 5.0, dCoarse + 5.0, 0.1);
    double dEnergy = 0;
    for (size_t i = nLongBegin; i < nLongBegin + nLong; ++i)
        dEnergy += wav.vSamples[i] * wav.vSamples[i];
    double dPurity =
        dEnergy > 0
            ? 2.0 * Goertzel(wav.vSamples, nLongBegin, nLong, dFound, wav.nRate) / (nLong * dEnergy)
            : 0;
    std::printf("tone: %.1f Hz (purity %.3f), %.2f s from %.2f s to %.2f s, longest gap %ld ms\n",
                dFound, dPurity, dSeconds, nFirst / 100.0, (nLast + 1) / 100.0, nLongestGap * 10);

    int nFailures = 0;
    if (std::fabs(dFound - dFreq) > dTol) {
        std::printf("FAIL: frequency %.1f Hz, expected %.1f +- %.1f Hz\n", dFound, dFreq, dTol);
        ++nFailures;
    }
    if (dPurity < dMinPurity) {
        std::printf("FAIL: purity %.3f below %.3f: not a clean tone\n", dPurity, dMinPurity);
        ++nFailures;
    }
    if (dSeconds < dMinSec || dSeconds > dMaxSec) {
        std::printf("FAIL: tone lasts %.2f s, expected %.2f to %.2f s\n", dSeconds, dMinSec,
                    dMaxSec);
        ++nFailures;
    }
    if (nLongestGap * 10 > dMaxGapMs) {
        std::printf("FAIL: a gap of %ld ms inside the tone, at most %.0f ms allowed\n",
                    nLongestGap * 10, dMaxGapMs);
        ++nFailures;
    }
    return nFailures == 0 ? 0 : 1;
}
