// Fuzz target: the configuration-file loader of libcfg (cfg_load_file), over arbitrary file
// contents. Checks: a fault leaves the store as it was and yields a terminated "FILE..."
// message that fits the caller's buffer; a file that loads replaces the store, and loading it a
// second time succeeds and changes no section; every value then reads back terminated.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "cfg.h"
#include "cfg_store.h"

namespace {

std::string g_strPath;
// A value no file of the corpus sets: it survives a failed load and goes with a good one.
const int kSentinelSection = 123456;
const int kMaxReadEntries = 64;

void WriteFile(const uint8_t* pData, size_t nSize)
{
    int nFd = open(g_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (nFd < 0) FuzzFail("cannot write %s", g_strPath.c_str());
    size_t nDone = 0;
    while (nDone < nSize) {
        ssize_t n = write(nFd, pData + nDone, nSize - nDone);
        if (n <= 0) FuzzFail("short write");
        nDone += static_cast<size_t>(n);
    }
    close(nFd);
}

bool HasSentinel()
{
    char szBuf[16];
    cfg_get_string(kSentinelSection, 1, szBuf, sizeof(szBuf), "");
    return strcmp(szBuf, "keep") == 0;
}

void CheckMessage(const char* pErr, int nErrSize)
{
    if (memchr(pErr, '\0', static_cast<size_t>(nErrSize)) == nullptr)
        FuzzFail("message not terminated");
    std::string strWant = g_strPath.substr(0, static_cast<size_t>(nErrSize - 1));
    if (strncmp(pErr, strWant.c_str(), strWant.size()) != 0)
        FuzzFail("message '%s' does not name the file", pErr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    (void)pArgc;
    (void)pArgv;
    FuzzInit("fuzz_cfg_file", false);
    g_strPath = FuzzTempDir("fuzz_cfg_file") + "/tolvane.conf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    cfg_clear();
    cfg_set_string(kSentinelSection, 1, "keep");
    WriteFile(pData, nSize);

    int anChanged[8];
    int nChanged = -1;
    char szErr[256];
    memset(szErr, 'X', sizeof(szErr));
    int nResult = cfg_load_file(g_strPath.c_str(), anChanged, 8, &nChanged, szErr, sizeof(szErr));
    if (nResult != 0) {
        if (nResult != -1 || nChanged != 0)
            FuzzFail("fault gave %d with %d changed", nResult, nChanged);
        CheckMessage(szErr, sizeof(szErr));
        if (!HasSentinel()) FuzzFail("a failed load changed the store");
        // The message is cut to a small buffer, never written past it.
        int nSmall = static_cast<int>(nSize % 12) + 1;
        char szSmall[13];
        memset(szSmall, 'X', sizeof(szSmall));
        cfg_load_file(g_strPath.c_str(), nullptr, 0, nullptr, szSmall, nSmall);
        if (szSmall[nSmall] != 'X') FuzzFail("message written past its buffer");
        CheckMessage(szSmall, nSmall);
        FuzzEndInput();
        return 0;
    }
    if (szErr[0] != '\0') FuzzFail("success with a message");
    if (nChanged < 0 || nChanged > 8) FuzzFail("changed count %d", nChanged);
    if (HasSentinel()) FuzzFail("a good load kept a value it does not set");

    int nAgain = -1;
    if (cfg_load_file(g_strPath.c_str(), anChanged, 8, &nAgain, szErr, sizeof(szErr)) != 0 ||
        nAgain != 0) {
        FuzzFail("the same file loaded again gave %d changed sections", nAgain);
    }
    int nEntries = get_multicast_listen_num();
    if (nEntries < 0) FuzzFail("negative entry count");
    for (int i = 0; i < nEntries && i < kMaxReadEntries; ++i) {
        char szEntry[32];
        char szLabel[64];
        memset(szEntry, 'X', sizeof(szEntry));
        memset(szLabel, 'X', sizeof(szLabel));
        cfg_get_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(i, CFG_ENTRY_CHANNEL), szEntry,
                       sizeof(szEntry), "0.0.0.0:-1");
        cfg_get_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(i, CFG_ENTRY_LABEL), szLabel,
                       sizeof(szLabel), "");
        if (memchr(szEntry, '\0', sizeof(szEntry)) == nullptr ||
            memchr(szLabel, '\0', sizeof(szLabel)) == nullptr) {
            FuzzFail("entry %d reads back unterminated", i);
        }
    }
    cfg_get_int(CFG_SECTION_NETWORK, 5, 0);
    FuzzEndInput();
    return 0;
}
