// Internal to tolvane-page: the audio of one page, handed out as 20-ms frames of mono 16-bit
// samples at the codec's rate (8 kHz unless told, 160 samples a frame): a sine tone, or samples
// read from a WAV file.
#ifndef TOLVANE_TOOLS_CPAGESOURCE_H
#define TOLVANE_TOOLS_CPAGESOURCE_H

#include <cstdint>
#include <vector>

class CPageSource {
public:
    static const int RATE = 8000;              // the default rate
    static const int FRAME_SAMPLES = 160;      // 20 ms at the default rate
    static const int MAX_FRAME_SAMPLES = 960;  // 20 ms at 48 kHz

    // A tone of dHz at dVolume (0..1 of full scale) for dSeconds, at nRate samples a second
    // (a multiple of 50 up to 48000). 0, or -1 when out of range (dHz at or above nRate / 2).
    int InitTone(double dHz, double dVolume, double dSeconds, int nRate = RATE);
    // The given samples (at nRate): once, cut to dSeconds when that is given (>= 0); or, with
    // bLoop, repeated for dSeconds. The last frame is padded with silence. 0, or -1 when there
    // are no samples, bLoop comes without a duration or the rate is out of range.
    int InitSamples(std::vector<int16_t> vSamples, bool bLoop, double dSeconds, int nRate = RATE);

    int GetRate() const { return m_nRate; }
    // Samples in one 20-ms frame: nRate / 50.
    int GetFrameSamples() const { return m_nRate / 50; }
    // Frames of the whole page.
    long GetFrameCount() const { return m_nFrames; }
    // Fills pOut with the next GetFrameSamples() samples. 0, or -1 once the page is over.
    int NextFrame(int16_t* pOut);

private:
    int m_nRate = RATE;
    bool m_bTone = false;
    double m_dHz = 0.0;
    double m_dAmplitude = 0.0;
    std::vector<int16_t> m_vSamples;
    bool m_bLoop = false;
    long m_nFrames = 0;
    long m_nFrame = 0;    // frames handed out
    uint64_t m_nPos = 0;  // next sample (tone phase, or position in m_vSamples)
};

#endif
