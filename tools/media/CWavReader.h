// Internal to the tools: reads a WAV file given by the user (untrusted) into mono 16-bit samples
// at a chosen rate, for the paging sender. Accepts PCM of 8, 16, 24 or 32 bits and 32-bit
// float, plain or WAVE_FORMAT_EXTENSIBLE, 1 to 16 channels (mixed down), any rate (resampled
// linearly). Pure function, safe from every thread.
#ifndef TOLVANE_TOOLS_CWAVREADER_H
#define TOLVANE_TOOLS_CWAVREADER_H

#include <cstdint>
#include <string>
#include <vector>

class CWavReader {
public:
    static const long MAX_FILE_BYTES = 256L * 1024 * 1024;

    // Reads strPath into *pSamples (replaced) at nRate Hz. 0, or -1 with a one-line reason in
    // *pError (pSamples then unchanged). A data chunk that claims more bytes than the file holds
    // (a recording cut short) is read as far as it goes.
    static int Load(const std::string& strPath, int nRate, std::vector<int16_t>* pSamples,
                    std::string* pError);
    // The same, from bytes already in memory.
    static int Parse(const std::vector<uint8_t>& vBytes, int nRate, std::vector<int16_t>* pSamples,
                     std::string* pError);
};

#endif
