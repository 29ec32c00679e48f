#include "CWavWriter.h"

#include <algorithm>
#include <vector>

namespace {

// The RIFF size field holds 36 plus the data bytes and must fit in 32 bits.
const uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 36;

void PutLe16(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
}

void PutLe32(uint8_t* p, uint32_t n)
{
    PutLe16(p, n & 0xFFFF);
    PutLe16(p + 2, n >> 16);
}

// The 44-byte canonical header for nDataBytes of 16-bit PCM.
void BuildHeader(uint8_t* p, int nRate, int nChannels, uint32_t nDataBytes)
{
    // Bytes per frame: 8000 Hz mono gives 2, hence a byte rate of 16000.
    const uint32_t nBlockAlign = static_cast<uint32_t>(nChannels) * 2;
    std::copy_n("RIFF", 4, p);
    PutLe32(p + 4, 36 + nDataBytes);
    std::copy_n("WAVEfmt ", 8, p + 8);
    PutLe32(p + 16, 16);
    PutLe16(p + 20, 1);  // PCM
    PutLe16(p + 22, static_cast<uint32_t>(nChannels));
    PutLe32(p + 24, static_cast<uint32_t>(nRate));
    PutLe32(p + 28, static_cast<uint32_t>(nRate) * nBlockAlign);
    PutLe16(p + 32, nBlockAlign);
    PutLe16(p + 34, 16);
    std::copy_n("data", 4, p + 36);
    PutLe32(p + 40, nDataBytes);
}

}  // namespace

CWavWriter::~CWavWriter()
{
    // The result is lost here, so a caller who needs to know about write errors must call Close
    // itself.
    if (m_pFile != nullptr) Close();
}

int CWavWriter::Open(const std::string& strPath, int nRate, int nChannels)
{
    if (m_pFile != nullptr || nRate <= 0 || nChannels <= 0 || nChannels > 16) return -1;
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) return -1;
    uint8_t aHeader[44];
    BuildHeader(aHeader, nRate, nChannels, 0);
    if (std::fwrite(aHeader, 1, sizeof(aHeader), pFile) != sizeof(aHeader)) {
        std::fclose(pFile);
        return -1;
    }
    m_pFile = pFile;
    m_nSamples = 0;
    m_nRate = nRate;
    m_nChannels = nChannels;
    return 0;
}

int CWavWriter::Write(const int16_t* pSamples, int nCount)
{
    if (m_pFile == nullptr || nCount < 0) return -1;
    // Nothing to write: fwrite must not be handed the empty buffer's null pointer.
    if (nCount == 0) return 0;
    if (pSamples == nullptr) return -1;
    if ((m_nSamples + static_cast<uint64_t>(nCount)) * 2 > MAX_DATA_BYTES) return -1;
    std::vector<uint8_t> vBytes(static_cast<size_t>(nCount) * 2);
    for (int i = 0; i < nCount; ++i) {
        PutLe16(&vBytes[static_cast<size_t>(i) * 2], static_cast<uint16_t>(pSamples[i]));
    }
    if (std::fwrite(vBytes.data(), 1, vBytes.size(), m_pFile) != vBytes.size()) return -1;
    m_nSamples += static_cast<uint64_t>(nCount);
    return 0;
}

int CWavWriter::Close()
{
    if (m_pFile == nullptr) return -1;
    uint8_t aHeader[44];
    BuildHeader(aHeader, m_nRate, m_nChannels, static_cast<uint32_t>(m_nSamples * 2));
    int nResult = 0;
    if (std::fseek(m_pFile, 0, SEEK_SET) != 0 ||
        std::fwrite(aHeader, 1, sizeof(aHeader), m_pFile) != sizeof(aHeader)) {
        nResult = -1;
    }
    if (std::fclose(m_pFile) != 0) nResult = -1;
    m_pFile = nullptr;
    return nResult;
}
