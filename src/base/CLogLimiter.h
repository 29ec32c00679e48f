// Internal: CLogLimiter, the budget of one log call site whose rate someone outside the library
// controls (a sender on the network, a phone that does not read its reports).
//
// A site owns one limiter, usually a static object next to the call. Each one-second window of
// the monotonic clock admits at most the budget's number of lines; the rest are counted, not
// written. The first line admitted after lines were refused is preceded by one line, at the
// same level and with the same tag, saying how many were left out, so the specified text of
// the line itself never changes.
//
// Thread safety: lock-free (atomics only), no allocation; any thread may call Admit at any time,
// also from several threads at once. The constructor is constexpr, so a static limiter is
// ready before any code runs and needs no guard.
#ifndef TOLVANE_BASE_CLOGLIMITER_H
#define TOLVANE_BASE_CLOGLIMITER_H

#include <stdint.h>

#include <atomic>

class CLogLimiter {
public:
    // Lines per second and call site unless the site chooses otherwise.
    static constexpr uint32_t kDefaultPerSecond = 5;

    explicit constexpr CLogLimiter(uint32_t nPerSecond = kDefaultPerSecond)
        : m_nPerSecond(nPerSecond), m_nWindow(0), m_nSuppressed(0)
    {
    }

    // Decides on one line of this site now. true: write it (the note on lines left out, if any,
    // has just been written at nLevel, a ZU_LOG_LEVEL_* value, with pszTag and nLine). false:
    // leave it out; it is counted for the next admitted line's note.
    bool Admit(int nLevel, const char* pszTag, int nLine);
    // The decision alone, for second nSecond of a monotonic clock (seconds never go back).
    // true: admitted, *pnSuppressed the lines refused since the last admitted one (then reset).
    // false: refused and counted; *pnSuppressed untouched. pnSuppressed must not be NULL.
    bool AdmitAt(uint32_t nSecond, uint32_t* pnSuppressed);

private:
    CLogLimiter(const CLogLimiter&) = delete;
    CLogLimiter& operator=(const CLogLimiter&) = delete;

    const uint32_t m_nPerSecond;
    // The current window: its second in the high 32 bits, lines admitted in it in the low 32.
    std::atomic<uint64_t> m_nWindow;
    std::atomic<uint32_t> m_nSuppressed;  // refused since the last admitted line
};

#endif
