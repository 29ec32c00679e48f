/*
 * Checks WAV writing and reading, once through a real file and otherwise on images built in
 * memory. Wav assembles such an image byte by byte with PutLe, and Pcm16 turns samples into its
 * data bytes; the reader tests pass these images to CWavReader::Parse. The round trip writes with
 * CWavWriter, checks the size fields in the raw bytes and parses them back. Failure cases also
 * check that an error text is given and that the caller's samples stay as they were.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "CWavReader.h"
#include "CWavWriter.h"

namespace {

// Appends the low nBytes bytes of n, lowest first, whatever the byte order of the host: 0x1234 in
// two bytes becomes 0x34, 0x12.
void PutLe(std::vector<uint8_t>* p, uint32_t n, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) p->push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// A WAV file in memory: format tag, channels, rate, bits; then the data bytes, whose chunk
// may claim nDataClaim bytes instead of their real count.
std::vector<uint8_t> Wav(int nTag, int nChannels, int nRate, int nBits,
                         const std::vector<uint8_t>& data, long nDataClaim = -1)
{
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
    PutLe(&w, 36 + static_cast<uint32_t>(data.size()), 4);
    for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<uint8_t>(c));
    PutLe(&w, 16, 4);
    PutLe(&w, static_cast<uint32_t>(nTag), 2);
    PutLe(&w, static_cast<uint32_t>(nChannels), 2);
    PutLe(&w, static_cast<uint32_t>(nRate), 4);
    // Bytes per second, followed by bytes per frame: 8000 Hz stereo with 16 bits gives 32000 and
    // 4.
    PutLe(&w, static_cast<uint32_t>(nRate * nChannels * nBits / 8), 4);
    PutLe(&w, static_cast<uint32_t>(nChannels * nBits / 8), 2);
    PutLe(&w, static_cast<uint32_t>(nBits), 2);
    // An unknown chunk before the data, which a reader must step over.
    for (char c : std::string("LIST")) w.push_back(static_cast<uint8_t>(c));
    // The length field holds 3 although 4 bytes follow, since the pad byte of an odd chunk is not
    // counted in its length.
    PutLe(&w, 3, 4);
    w.insert(w.end(), {1, 2, 3, 0});  // odd size: one pad byte
    for (char c : std::string("data")) w.push_back(static_cast<uint8_t>(c));
    PutLe(&w,
          nDataClaim < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(nDataClaim),
          4);
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    // Negative samples go out in two's complement: -2000 is 0xF830 and becomes the bytes 0x30,
    // 0xF8.
    for (int16_t n : samples) PutLe(&bytes, static_cast<uint16_t>(n), 2);
    return bytes;
}

TEST(WavTest, WriterProducesAFileTheReaderReadsBackExactly)
{
    char szPath[] = "/tmp/tolvane-wav-test.XXXXXX";
    // mkstemp creates the file and fills in the name; its descriptor is closed because the writer
    // opens the file by path.
    const int nFd = mkstemp(szPath);
    ASSERT_GE(nFd, 0);
    close(nFd);
    std::vector<int16_t> samples;
    // The ramp runs from -30000 to 999 * 61 - 30000 = 30939, so it covers both signs and stays
    // within 16 bits.
    for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<int16_t>(i * 61 - 30000));
    {
        CWavWriter writer;
        ASSERT_EQ(writer.Open(szPath, 8000, 1), 0);
        // Two writes of unequal length show that the second continues where the first ended and
        // that the count adds up.
        ASSERT_EQ(writer.Write(samples.data(), 600), 0);
        ASSERT_EQ(writer.Write(samples.data() + 600, 400), 0);
        EXPECT_EQ(writer.GetSampleCount(), 1000u);
        ASSERT_EQ(writer.Close(), 0);
    }
    std::ifstream in(szPath, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // The bytes are in memory now; removing the file before the checks means that a failing one
    // leaves nothing behind.
    unlink(szPath);
    // The 44 bytes are 12 of RIFF header, 24 of fmt chunk and 8 of data chunk header; 1000 samples
    // take 2000 bytes.
    ASSERT_EQ(bytes.size(), 44u + 2000u);
    uint32_t nRiff, nData;
    std::memcpy(&nRiff, &bytes[4], 4);
    std::memcpy(&nData, &bytes[40], 4);
    // The RIFF size leaves out the first 8 bytes of the file: 2044 - 8 = 2036.
    EXPECT_EQ(nRiff, 36u + 2000u);
    EXPECT_EQ(nData, 2000u);
    std::vector<int16_t> back;
    std::string strError;
    ASSERT_EQ(CWavReader::Parse(bytes, 8000, &back, &strError), 0) << strError;
    EXPECT_EQ(back, samples);
}

TEST(WavTest, ReaderConvertsToMonoAtTheAskedRate)
{
    struct Case {
        const char* pName;
        std::vector<uint8_t> file;
        std::vector<int16_t> expected;
    };
    // Stereo: left and right are averaged.
    const std::vector<uint8_t> stereo = Wav(1, 2, 8000, 16, Pcm16({1000, 3000, -2000, -4000}));
    // 16 kHz: every other sample at 8 kHz.
    const std::vector<uint8_t> fast = Wav(1, 1, 16000, 16, Pcm16({100, 150, 200, 250, 300, 350}));
    // 8-bit is unsigned around 128.
    const std::vector<uint8_t> eight = Wav(1, 1, 8000, 8, {128, 255, 0});
    float af[2] = {0.5f, -1.0f};
    std::vector<uint8_t> floats(sizeof(af));
    std::memcpy(floats.data(), af, sizeof(af));
    // A recording cut short: the data chunk claims more than the file holds.
    const std::vector<uint8_t> cut = Wav(1, 1, 8000, 16, Pcm16({7, 8, 9}), 1000);
    // The expected values follow from scaling to 16 bits: (1000 + 3000) / 2 = 2000; 8-bit 255
    // gives (255 - 128) * 256 = 32512 and 0 gives -32768; float 0.5 gives 0.5 * 32768 = 16384. The
    // cut file yields the three samples that are really there.
    const std::vector<Case> cases = {
        {"stereo", stereo, {2000, -3000}},
        {"16 kHz", fast, {100, 200, 300}},
        {"8-bit", eight, {0, 32512, -32768}},
        {"float", Wav(3, 1, 8000, 32, floats), {16384, -32768}},
        {"cut short", cut, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        std::vector<int16_t> samples;
        std::string strError;
        ASSERT_EQ(CWavReader::Parse(c.file, 8000, &samples, &strError), 0) << strError;
        EXPECT_EQ(samples, c.expected);
    }
}

TEST(WavTest, ReaderRefusesWhatItCannotRead)
{
    // Only a RIFF header and an empty data chunk: the reader meets the data before it knows the
    // format.
    std::vector<uint8_t> noFmt = {'R', 'I', 'F', 'F', 4,   0,   0, 0, 'W', 'A',
                                  'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0,   0};
    std::vector<uint8_t> noData = Wav(1, 1, 8000, 16, {});
    // With no samples the image ends in the 8 bytes of the data chunk header, so cutting them
    // leaves a file whose last chunk is LIST.
    noData.resize(noData.size() - 8);  // drop the data chunk header
    std::vector<uint8_t> hugeFmt = Wav(1, 1, 8000, 16, Pcm16({1}));
    // Byte 16 is the lowest byte of the fmt length, after RIFF, the size and "WAVEfmt ". It turns
    // 16 into 255, more than the whole image of 58 bytes.
    hugeFmt[16] = 0xFF;  // fmt chunk claims more than the file
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"not RIFF", std::vector<uint8_t>(64, 'x')},
        {"no fmt before data", noFmt},
        {"no data", noData},
        {"fmt past the end", hugeFmt},
        {"compressed", Wav(2, 1, 8000, 4, {1, 2})},
        {"64-bit float", Wav(3, 1, 8000, 64, std::vector<uint8_t>(16, 0))},
        {"no channels", Wav(1, 0, 8000, 16, Pcm16({1}))},
        {"rate 0", Wav(1, 1, 0, 16, Pcm16({1}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // A value put in beforehand shows whether a failed parse touched the output.
        std::vector<int16_t> samples = {42};
        std::string strError;
        EXPECT_EQ(CWavReader::Parse(c.second, 8000, &samples, &strError), -1);
        EXPECT_FALSE(strError.empty());
        EXPECT_EQ(samples, std::vector<int16_t>{42}) << "changed on failure";
    }
}

}  // namespace
