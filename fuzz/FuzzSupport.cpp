/*
 * Common ground for the fuzz targets: process setup, reset between inputs, failure reporting and
 * decoding of input bytes. FuzzInit comes first and starts the log capture that FuzzEndInput later
 * empties. FuzzReader moves one position forward through the input, so the order of reads decides
 * what each byte means.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "NetnsUtil.h"
#include "SocketCount.h"
#include "zulog.h"
#include "zulog_capture.h"

namespace {

std::string g_strTempRoot;

void RemoveTempRoot()
{
    if (g_strTempRoot.empty()) return;
    DIR* pDir = opendir(g_strTempRoot.c_str());
    if (pDir != nullptr) {
        for (struct dirent* pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
            if (strcmp(pEnt->d_name, ".") == 0 || strcmp(pEnt->d_name, "..") == 0) continue;
            // rmdir removes only an empty directory, so the entries go first.
            unlink((g_strTempRoot + "/" + pEnt->d_name).c_str());
        }
        closedir(pDir);
    }
    rmdir(g_strTempRoot.c_str());
}

}  // namespace

void FuzzInit(const char* pName, bool bNeedsNetns)
{
    if (bNeedsNetns && !NetnsIsPrivate()) {
        fprintf(stderr,
                "%s joins multicast groups and must run inside a private network namespace:\n"
                "  tests/support/netns-run.sh <fuzzer> [libFuzzer options]\n",
                pName);
        exit(2);
    }
    ZuLogCaptureSetQuiet(true);
    ZuLogCaptureBegin();
    zu_log_reset_level(ZU_LOG_LEVEL_DEBUG);
}

void FuzzEndInput()
{
    // Keeps captured log lines from piling up over many inputs, and the next line undoes any level
    // change an input caused.
    ZuLogCaptureClear();
    zu_log_reset_level(ZU_LOG_LEVEL_DEBUG);
}

void FuzzFail(const char* pFmt, ...)
{
    // What is open goes with every failure: most checks are about descriptors.
    char szCmd[64];
    // The pid is spelled out because /proc/self would name the ls process instead.
    snprintf(szCmd, sizeof(szCmd), "ls -l /proc/%d/fd >&2", static_cast<int>(getpid()));
    if (system(szCmd) != 0) fprintf(stderr, "(descriptor list not available)\n");
    va_list ap;
    va_start(ap, pFmt);
    fprintf(stderr, "fuzz check failed: ");
    vfprintf(stderr, pFmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    // abort skips atexit handlers, so a temporary directory stays behind after a failure.
    abort();
}

int FuzzCountSockets()
{
    int n = CountOpenSockets();
    if (n < 0) FuzzFail("cannot read /proc/self/fd");
    return n;
}

std::string FuzzTempDir(const char* pName)
{
    // The first call fixes the name; later calls return the same directory whatever pName is.
    if (g_strTempRoot.empty()) {
        std::string strTemplate = std::string("/tmp/") + pName + ".XXXXXX";
        if (mkdtemp(&strTemplate[0]) == nullptr) FuzzFail("mkdtemp failed");
        g_strTempRoot = strTemplate;
        atexit(RemoveTempRoot);
    }
    return g_strTempRoot;
}

uint8_t FuzzReader::Byte()
{
    // Past the end every read gives 0, so a truncated input still decodes.
    return m_nPos < m_nSize ? m_pData[m_nPos++] : 0;
}

uint16_t FuzzReader::U16()
{
    // Low byte first, in separate statements to fix the read order: 34 12 gives 0x1234.
    uint16_t n = Byte();
    return static_cast<uint16_t>(n | (Byte() << 8));
}

int32_t FuzzReader::I32()
{
    uint32_t n = U16();
    // Shifting as unsigned avoids signed overflow; four FF bytes give -1.
    n |= static_cast<uint32_t>(U16()) << 16;
    return static_cast<int32_t>(n);
}

std::string FuzzReader::Bytes(size_t nMax)
{
    size_t n = nMax < Left() ? nMax : Left();
    std::string s(reinterpret_cast<const char*>(m_pData + m_nPos), n);
    m_nPos += n;
    return s;
}
