// Internal to libzulog: the four log operations, the level, and where lines go (stderr or
// syslog). Declared in the platform header zulog.h and in zulog_host.h.
//
// Every call formats its whole line, timestamp and line end included, into one buffer and hands
// it to the kernel with one write(2), so lines from concurrent threads (or processes sharing the
// descriptor) never interleave within a line. The level is an atomic; the syslog switch and
// ident are guarded by g_mtxSyslog, which is also held around syslog() so that the ident buffer
// is never rewritten while syslog reads it.
#include "zulog.h"
#include "zulog_host.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ZuLogCaptureSink.h"

namespace {

std::atomic<int> g_nLevel{ZU_LOG_LEVEL_DEBUG};
std::atomic<bool> g_bSyslog{false};
std::mutex g_mtxSyslog;
char g_szIdent[64] = "tolvane";  // openlog keeps the pointer: static storage, see g_mtxSyslog

const char* const g_apszNames[] = {nullptr, "ERROR", "WARN", "INFO", "DEBUG"};

// Room for the timestamp and level name in front of the text.
constexpr size_t kHeadRoom = 40;
// Stack buffer for the usual line; longer lines are formatted into the heap.
constexpr size_t kStackLine = 1024;

void WriteAll(const char* p, size_t n)
{
    while (n > 0) {
        ssize_t nDone = write(STDERR_FILENO, p, n);
        if (nDone < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nowhere left to report it
        }
        p += nDone;
        n -= static_cast<size_t>(nDone);
    }
}

size_t FormatHead(char* pBuf, size_t nSize, int nLevel)
{
    struct timeval stTime;
    gettimeofday(&stTime, nullptr);
    struct tm tmNow;
    localtime_r(&stTime.tv_sec, &tmNow);
    char szDate[24];
    strftime(szDate, sizeof(szDate), "%Y-%m-%d %H:%M:%S", &tmNow);
    int n = snprintf(pBuf, nSize, "%s.%03d %-5s ", szDate, static_cast<int>(stTime.tv_usec / 1000),
                     g_apszNames[nLevel]);
    return n < 0 ? 0 : (static_cast<size_t>(n) < nSize ? static_cast<size_t>(n) : nSize - 1);
}

void Emit(int nLevel, const char* pText, size_t nLen, char* pLine, size_t nHead)
{
    if (ZuLogCaptureOffer(nLevel, pText, nLen)) {
        return;
    }
    if (g_bSyslog.load()) {
        static const int aPrio[] = {LOG_ERR, LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG};
        std::lock_guard<std::mutex> oLock(g_mtxSyslog);
        syslog(aPrio[nLevel], "%.*s", static_cast<int>(nLen), pText);
        return;
    }
    // pLine holds the head, then the text at pLine + nHead, with one spare byte for the '\n'.
    pLine[nHead + nLen] = '\n';
    WriteAll(pLine, nHead + nLen + 1);
}

int LogVUnguarded(int nLevel, const char* fmt, va_list ap)
{
    if (nLevel > g_nLevel.load() || fmt == nullptr) {
        return 0;
    }
    char szStack[kStackLine];
    size_t nHead = FormatHead(szStack, kHeadRoom, nLevel);
    char* pLine = szStack;
    char* pHeap = nullptr;

    va_list apCopy;
    va_copy(apCopy, ap);
    int nText = vsnprintf(szStack + nHead, sizeof(szStack) - nHead, fmt, ap);
    if (nText < 0) {
        va_end(apCopy);
        return 0;
    }
    if (static_cast<size_t>(nText) + 2 > sizeof(szStack) - nHead) {
        size_t nSize = nHead + static_cast<size_t>(nText) + 2;
        pHeap = static_cast<char*>(malloc(nSize));
        if (pHeap != nullptr) {
            memcpy(pHeap, szStack, nHead);
            vsnprintf(pHeap + nHead, nSize - nHead, fmt, apCopy);
            pLine = pHeap;
        } else {
            // Out of memory: keep the line, cut to what the stack buffer holds.
            nText = static_cast<int>(sizeof(szStack) - nHead - 2);
        }
    }
    va_end(apCopy);

    size_t nLen = static_cast<size_t>(nText);
    // A format that ends its own line gets no second line end.
    if (nLen > 0 && pLine[nHead + nLen - 1] == '\n') {
        --nLen;
    }
    Emit(nLevel, pLine + nHead, nLen, pLine, nHead);
    free(pHeap);
    return 0;
}

// The log calls come from the library across a C boundary that no exception may cross (a lock
// that cannot be taken, a capture that cannot grow): such a line is lost, the caller goes on.
int LogV(int nLevel, const char* fmt, va_list ap)
{
    try {
        return LogVUnguarded(nLevel, fmt, ap);
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

int zu_log_err(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogV(ZU_LOG_LEVEL_ERR, fmt, ap);
    va_end(ap);
    return 0;
}

int zu_log_warn(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogV(ZU_LOG_LEVEL_WARN, fmt, ap);
    va_end(ap);
    return 0;
}

int zu_log_info(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogV(ZU_LOG_LEVEL_INFO, fmt, ap);
    va_end(ap);
    return 0;
}

int zu_log_debug(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogV(ZU_LOG_LEVEL_DEBUG, fmt, ap);
    va_end(ap);
    return 0;
}

int zu_log_reset_level(int level)
{
    if (level < ZU_LOG_LEVEL_NONE) {
        level = ZU_LOG_LEVEL_NONE;
    } else if (level > ZU_LOG_LEVEL_DEBUG) {
        level = ZU_LOG_LEVEL_DEBUG;
    }
    g_nLevel.store(level);
    return 0;
}

int zu_log_get_level(void)
{
    return g_nLevel.load();
}

int zu_log_use_syslog(int on, const char* ident)
{
    std::lock_guard<std::mutex> oLock(g_mtxSyslog);
    if (on != 0) {
        snprintf(g_szIdent, sizeof(g_szIdent), "%s", ident != nullptr ? ident : "tolvane");
        openlog(g_szIdent, LOG_PID | LOG_NDELAY, LOG_DAEMON);
        g_bSyslog.store(true);
    } else if (g_bSyslog.load()) {
        g_bSyslog.store(false);
        closelog();
    }
    return 0;
}

const char* zu_log_level_name(int level)
{
    if (level < ZU_LOG_LEVEL_ERR || level > ZU_LOG_LEVEL_DEBUG) {
        return nullptr;
    }
    return g_apszNames[level];
}

int zu_log_parse_level(const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    static const char* const apszWords[] = {"none", "error", "warn", "info", "debug"};
    for (int i = 0; i <= ZU_LOG_LEVEL_DEBUG; ++i) {
        if (strcasecmp(text, apszWords[i]) == 0) {
            return i;
        }
    }
    if (text[0] >= '0' && text[0] <= '4' && text[1] == '\0') {
        return text[0] - '0';
    }
    return -1;
}

}  // extern "C"
