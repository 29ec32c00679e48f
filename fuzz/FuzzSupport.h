// Fuzz support (internal to fuzz/): what every fuzz target needs around the code it drives.
// A target calls FuzzInit once from LLVMFuzzerInitialize and FuzzEndInput after each input.
#ifndef TOLVANE_FUZZ_FUZZSUPPORT_H
#define TOLVANE_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Log lines are formatted as usual (so fuzzed texts pass through every format) but recorded in
// memory instead of written; FuzzEndInput forgets them. With bNeedsNetns the process must run
// inside the private network namespace of tests/support/netns-run.sh, or it exits: such a
// target joins multicast groups, which must never reach the machine's network.
void FuzzInit(const char* pName, bool bNeedsNetns);
// Forgets the input's log lines and puts the log level back (a fuzzed MSG_LOG_LEVEL may have
// changed it).
void FuzzEndInput();
// Ends the process with a message on stderr and a crash that libFuzzer records with the input.
[[noreturn]] void FuzzFail(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
// Number of sockets open in this process. Only sockets: libFuzzer itself opens pipes to its
// symbolizer while it runs.
int FuzzCountSockets();
// A private temporary directory (mode 0700), removed with its files at exit.
std::string FuzzTempDir(const char* pName);

// Reads the fuzz input as a stream of small fields; past the end every read gives 0.
class FuzzReader {
public:
    FuzzReader(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    bool Empty() const { return m_nPos >= m_nSize; }
    size_t Left() const { return m_nSize - m_nPos; }
    uint8_t Byte();
    uint16_t U16();
    int32_t I32();
    // Up to nMax bytes (fewer when the input ends first).
    std::string Bytes(size_t nMax);

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

#endif
