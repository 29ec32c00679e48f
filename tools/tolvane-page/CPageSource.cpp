/*
 * Produces the audio of a page frame by frame, either computed as a sine or copied from samples
 * held in memory. An Init call sets the rate, the mode and the number of frames and rewinds the
 * position; NextFrame then counts up to that number. Without a successful Init the count is 0 and
 * NextFrame returns -1 at once.
 */
#include "CPageSource.h"

#include <algorithm>
#include <cmath>

namespace {

long FramesFor(double dSeconds)
{
    return std::lround(dSeconds * 50.0);  // 20-ms frames
}

// A multiple of 50 makes a 20-ms frame a whole number of samples, and the upper limit keeps it
// within MAX_FRAME_SAMPLES (48000 / 50 = 960).
bool IsRate(int nRate)
{
    return nRate >= 50 && nRate <= 48000 && nRate % 50 == 0;
}

}  // namespace

int CPageSource::InitTone(double dHz, double dVolume, double dSeconds, int nRate)
{
    if (!IsRate(nRate) || !(dHz > 0.0) || dHz >= nRate / 2.0 || dVolume < 0.0 || dVolume > 1.0 ||
        !(dSeconds > 0.0)) {
        return -1;
    }
    m_nRate = nRate;
    m_bTone = true;
    m_dHz = dHz;
    m_dAmplitude = dVolume * 32767.0;
    m_nFrames = FramesFor(dSeconds);
    if (m_nFrames < 1) m_nFrames = 1;
    m_nFrame = 0;
    m_nPos = 0;
    return 0;
}

int CPageSource::InitSamples(std::vector<int16_t> vSamples, bool bLoop, double dSeconds, int nRate)
{
    if (!IsRate(nRate) || vSamples.empty() || (bLoop && dSeconds < 0.0)) return -1;
    const size_t nFrame = static_cast<size_t>(nRate / 50);
    // Rounds up so that a partial last frame is still sent: 1700 samples in frames of 160 give 11
    // frames, the last with 100 samples and 60 zeros.
    const long nAll = static_cast<long>((vSamples.size() + nFrame - 1) / nFrame);
    m_nRate = nRate;
    m_bTone = false;
    m_vSamples.swap(vSamples);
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

int CPageSource::NextFrame(int16_t* pOut)
{
    if (pOut == nullptr || m_nFrame >= m_nFrames) return -1;
    const int nFrame = GetFrameSamples();
    for (int i = 0; i < nFrame; ++i) {
        if (m_bTone) {
            // The phase comes from the sample index, so a long page does not drift.
            const double dPhase = 2.0 * M_PI * m_dHz * static_cast<double>(m_nPos) / m_nRate;
            pOut[i] = static_cast<int16_t>(std::lround(m_dAmplitude * std::sin(dPhase)));
            ++m_nPos;
        } else if (m_nPos < m_vSamples.size()) {
            pOut[i] = m_vSamples[m_nPos++];
            // The wrap may fall inside a frame, so the repeat follows without a gap.
            if (m_bLoop && m_nPos == m_vSamples.size()) m_nPos = 0;
        } else {
            pOut[i] = 0;
        }
    }
    ++m_nFrame;
    return 0;
}
