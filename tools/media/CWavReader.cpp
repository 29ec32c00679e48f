#include "CWavReader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

uint32_t GetLe16(const uint8_t* p)
{
    return p[0] | (static_cast<uint32_t>(p[1]) << 8);
}
uint32_t GetLe32(const uint8_t* p)
{
    return GetLe16(p) | (GetLe16(p + 2) << 16);
}

struct WavFormat {
    int nTag = 0;  // 1 PCM, 3 float
    int nChannels = 0;
    int nRate = 0;
    int nBits = 0;
};

int Fail(std::string* pError, const char* pText)
{
    if (pError != nullptr) *pError = pText;
    return -1;
}

int ParseFormat(const uint8_t* p, uint32_t nSize, WavFormat* pFmt, std::string* pError)
{
    if (nSize < 16) return Fail(pError, "fmt chunk too short");
    pFmt->nTag = static_cast<int>(GetLe16(p));
    pFmt->nChannels = static_cast<int>(GetLe16(p + 2));
    // Dropping the top bit keeps the value within int.
    pFmt->nRate = static_cast<int>(GetLe32(p + 4) & 0x7FFFFFFF);
    pFmt->nBits = static_cast<int>(GetLe16(p + 14));
    if (pFmt->nTag == 0xFFFE) {
        // WAVE_FORMAT_EXTENSIBLE: the real tag is the first two bytes of the sub-format GUID.
        if (nSize < 40) return Fail(pError, "extensible fmt chunk too short");
        pFmt->nTag = static_cast<int>(GetLe16(p + 24));
    }
    if (pFmt->nTag != 1 && pFmt->nTag != 3) return Fail(pError, "not PCM or float audio");
    if (pFmt->nChannels < 1 || pFmt->nChannels > 16)
        return Fail(pError, "unsupported channel count");
    if (pFmt->nRate < 1 || pFmt->nRate > 384000) return Fail(pError, "unsupported sample rate");
    // Later code relies on these sizes: they are whole bytes and never zero, so the frame size is
    // a valid divisor.
    const bool bPcmOk = pFmt->nTag == 1 && (pFmt->nBits == 8 || pFmt->nBits == 16 ||
                                            pFmt->nBits == 24 || pFmt->nBits == 32);
    const bool bFloatOk = pFmt->nTag == 3 && pFmt->nBits == 32;
    if (!bPcmOk && !bFloatOk) return Fail(pError, "unsupported sample size");
    return 0;
}

// One sample in [-1, 1].
double ReadSample(const uint8_t* p, const WavFormat& stFmt)
{
    switch (stFmt.nBits) {
        case 8: return (static_cast<int>(p[0]) - 128) / 128.0;
        case 16: return static_cast<int16_t>(GetLe16(p)) / 32768.0;
        case 24: {
            int32_t n =
                static_cast<int32_t>((GetLe16(p) | (static_cast<uint32_t>(p[2]) << 16)) << 8);
            return n / 2147483648.0;
        }
        default: {
            const uint32_t nBits = GetLe32(p);
            if (stFmt.nTag == 3) {
                float f;
                std::memcpy(&f, &nBits, sizeof(f));
                return std::isfinite(f) ? f : 0.0;
            }
            return static_cast<int32_t>(nBits) / 2147483648.0;
        }
    }
}

// The inverse of ReadSample's scaling, so that 16-bit input comes back unchanged.
int16_t ToPcm16(double d)
{
    double v = std::round(d * 32768.0);
    // Full scale +1.0 scales to 32768, one too many for int16_t; clamping must come before the
    // cast, which is undefined out of range.
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    return static_cast<int16_t>(v);
}

}  // namespace

int CWavReader::Load(const std::string& strPath, int nRate, std::vector<int16_t>* pSamples,
                     std::string* pError)
{
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) return Fail(pError, std::strerror(errno));
    std::vector<uint8_t> vBytes;
    uint8_t aChunk[65536];
    size_t nRead = 0;
    while ((nRead = std::fread(aChunk, 1, sizeof(aChunk), pFile)) > 0) {
        if (vBytes.size() + nRead > static_cast<size_t>(MAX_FILE_BYTES)) {
            std::fclose(pFile);
            return Fail(pError, "file too large");
        }
        vBytes.insert(vBytes.end(), aChunk, aChunk + nRead);
    }
    const bool bError = std::ferror(pFile) != 0;
    std::fclose(pFile);
    if (bError) return Fail(pError, "read error");
    return Parse(vBytes, nRate, pSamples, pError);
}

int CWavReader::Parse(const std::vector<uint8_t>& vBytes, int nRate, std::vector<int16_t>* pSamples,
                      std::string* pError)
{
    if (pSamples == nullptr || nRate <= 0) return Fail(pError, "bad arguments");
    const size_t nSize = vBytes.size();
    const uint8_t* p = vBytes.data();
    if (nSize < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        return Fail(pError, "not a RIFF/WAVE file");
    }
    WavFormat stFmt;
    bool bHaveFmt = false;
    const uint8_t* pData = nullptr;
    size_t nDataBytes = 0;
    size_t nPos = 12;
    while (nPos + 8 <= nSize) {
        const uint32_t nChunk = GetLe32(p + nPos + 4);
        const size_t nBody = nPos + 8;
        const size_t nAvail = nSize - nBody;
        if (std::memcmp(p + nPos, "fmt ", 4) == 0) {
            if (nChunk > nAvail) return Fail(pError, "fmt chunk cut short");
            if (ParseFormat(p + nBody, nChunk, &stFmt, pError) != 0) return -1;
            bHaveFmt = true;
        } else if (std::memcmp(p + nPos, "data", 4) == 0) {
            pData = p + nBody;
            nDataBytes = nChunk < nAvail ? nChunk : nAvail;
            break;
        }
        if (nChunk > nAvail) break;
        nPos = nBody + nChunk + (nChunk & 1);
    }
    if (!bHaveFmt) return Fail(pError, "no fmt chunk before the data");
    if (pData == nullptr) return Fail(pError, "no data chunk");

    const size_t nFrameBytes = static_cast<size_t>(stFmt.nChannels) * (stFmt.nBits / 8);
    const size_t nFrames = nDataBytes / nFrameBytes;
    std::vector<double> vMono(nFrames);
    for (size_t f = 0; f < nFrames; ++f) {
        double dSum = 0.0;
        for (int c = 0; c < stFmt.nChannels; ++c) {
            dSum += ReadSample(pData + f * nFrameBytes + static_cast<size_t>(c) * (stFmt.nBits / 8),
                               stFmt);
        }
        vMono[f] = dSum / stFmt.nChannels;
    }

    std::vector<int16_t> vOut;
    if (nFrames > 0) {
        const double dStep = static_cast<double>(stFmt.nRate) / nRate;
        const size_t nOut = static_cast<size_t>(std::floor((nFrames - 1) / dStep)) + 1;
        vOut.reserve(nOut);
        for (size_t i = 0; i < nOut; ++i) {
            const double dPos = i * dStep;
            const size_t n0 = static_cast<size_t>(dPos);
            const size_t n1 = n0 + 1 < nFrames ? n0 + 1 : n0;
            const double dFrac = dPos - static_cast<double>(n0);
            vOut.push_back(ToPcm16(vMono[n0] * (1.0 - dFrac) + vMono[n1] * dFrac));
        }
    }
    pSamples->swap(vOut);
    return 0;
}
