// Internal to the tools: writes a 16-bit PCM WAV file (RIFF, little-endian) as samples arrive.
// The header carries placeholder sizes until Close, which writes the real ones; a file left
// by a crash therefore has sizes 0 but its samples are all there. One thread at a time.
#ifndef TOLVANE_TOOLS_CWAVWRITER_H
#define TOLVANE_TOOLS_CWAVWRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

class CWavWriter {
public:
    CWavWriter() = default;
    ~CWavWriter();  // closes (and finishes the header) if still open
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    // Creates (or truncates) strPath for mono or multi-channel audio at nRate Hz. 0, or -1 when
    // the file cannot be created or the arguments are out of range; -1 also when already open.
    int Open(const std::string& strPath, int nRate, int nChannels);
    // Appends nCount samples (interleaved when there are several channels). 0, or -1 when not
    // open, on a write error, or when the file would pass the 4 GiB limit of the format.
    // nCount 0 writes nothing and gives 0, whatever pSamples is.
    int Write(const int16_t* pSamples, int nCount);
    // Writes the final sizes and closes. 0, or -1 when not open or the header could not be
    // written.
    int Close();

    bool IsOpen() const { return m_pFile != nullptr; }
    // Samples written so far (all channels).
    uint64_t GetSampleCount() const { return m_nSamples; }

private:
    FILE* m_pFile = nullptr;
    uint64_t m_nSamples = 0;
    int m_nRate = 0;
    int m_nChannels = 0;
};

#endif
