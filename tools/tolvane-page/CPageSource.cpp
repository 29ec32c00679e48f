#include "CPageSource.h"

#include <algorithm>
#include <cmath>

namespace {

long FramesFor(double dSeconds) {
    return std::lround(dSeconds * CPageSource::RATE / CPageSource::FRAME_SAMPLES);
}

}  // namespace

int CPageSource::InitTone(double dHz, double dVolume, double dSeconds) {
    if (!(dHz > 0.0) || dHz >= RATE / 2.0 || dVolume < 0.0 || dVolume > 1.0 || !(dSeconds > 0.0)) {
        return -1;
    }
    m_bTone = true;
    m_dHz = dHz;
    m_dAmplitude = dVolume * 32767.0;
    m_nFrames = FramesFor(dSeconds);
    if (m_nFrames < 1) m_nFrames = 1;
    m_nFrame = 0;
    m_nPos = 0;
    return 0;
}

int CPageSource::InitSamples(std::vector<int16_t> samples, bool bLoop, double dSeconds) {
    if (samples.empty() || (bLoop && dSeconds < 0.0)) return -1;
    const long nAll = static_cast<long>((samples.size() + FRAME_SAMPLES - 1) / FRAME_SAMPLES);
    m_bTone = false;
    m_samples.swap(samples);
    m_bLoop = bLoop;
    if (bLoop) {
        m_nFrames = FramesFor(dSeconds);
    } else if (dSeconds >= 0.0) {
        m_nFrames = std::min(nAll, FramesFor(dSeconds));
    } else {
        m_nFrames = nAll;
    }
    if (m_nFrames < 1) m_nFrames = 1;
    m_nFrame = 0;
    m_nPos = 0;
    return 0;
}

int CPageSource::NextFrame(int16_t* pOut) {
    if (pOut == nullptr || m_nFrame >= m_nFrames) return -1;
    for (int i = 0; i < FRAME_SAMPLES; ++i) {
        if (m_bTone) {
            // The phase comes from the sample index, so a long page does not drift.
            const double dPhase = 2.0 * M_PI * m_dHz * static_cast<double>(m_nPos) / RATE;
            pOut[i] = static_cast<int16_t>(std::lround(m_dAmplitude * std::sin(dPhase)));
            ++m_nPos;
        } else if (m_nPos < m_samples.size()) {
            pOut[i] = m_samples[m_nPos++];
            if (m_bLoop && m_nPos == m_samples.size()) m_nPos = 0;
        } else {
            pOut[i] = 0;
        }
    }
    ++m_nFrame;
    return 0;
}
