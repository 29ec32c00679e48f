// Internal to tolvane-page: the audio of one page, handed out as 20-ms frames of 160 mono
// 16-bit samples at 8 kHz: a sine tone, or samples read from a WAV file.
#ifndef TOLVANE_TOOLS_CPAGESOURCE_H
#define TOLVANE_TOOLS_CPAGESOURCE_H

#include <cstdint>
#include <vector>

class CPageSource {
public:
    static const int RATE = 8000;
    static const int FRAME_SAMPLES = 160;  // 20 ms

    // A tone of dHz at dVolume (0..1 of full scale) for dSeconds. 0, or -1 when out of range.
    int InitTone(double dHz, double dVolume, double dSeconds);
    // The given samples (8 kHz): once, cut to dSeconds when that is given (>= 0); or, with
    // bLoop, repeated for dSeconds. The last frame is padded with silence. 0, or -1 when there
    // are no samples or bLoop comes without a duration.
    int InitSamples(std::vector<int16_t> samples, bool bLoop, double dSeconds);

    // Frames of the whole page.
    long GetFrameCount() const { return m_nFrames; }
    // Fills pOut with the next FRAME_SAMPLES samples. 0, or -1 once the page is over.
    int NextFrame(int16_t* pOut);

private:
    bool m_bTone = false;
    double m_dHz = 0.0;
    double m_dAmplitude = 0.0;
    std::vector<int16_t> m_samples;
    bool m_bLoop = false;
    long m_nFrames = 0;
    long m_nFrame = 0;    // frames handed out
    uint64_t m_nPos = 0;  // next sample (tone phase, or position in m_samples)
};

#endif
