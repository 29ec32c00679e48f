// Internal: CLogLimiter, see CLogLimiter.h.
#include "CLogLimiter.h"

#include <time.h>

#include "zulog.h"

// A literal, so that the compiler checks it against its arguments at every level.
#define TOLVANE_LIMITER_NOTE TOLVANE_LOG_PREFIX "Suppressed %u lines like the next one"

bool CLogLimiter::AdmitAt(uint32_t nSecond, uint32_t* pnSuppressed)
{
    uint64_t nOld = m_nWindow.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t nWindowSecond = static_cast<uint32_t>(nOld >> 32);
        uint32_t nUsed = static_cast<uint32_t>(nOld);
        uint64_t nNew;
        // A caller that read the clock just before another one moved the window on counts in
        // the newer window: a window never moves back.
        if (nSecond > nWindowSecond) {
            nNew = (static_cast<uint64_t>(nSecond) << 32) | 1u;
        } else if (nUsed < m_nPerSecond) {
            nNew = nOld + 1;
        } else {
            m_nSuppressed.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (m_nWindow.compare_exchange_weak(nOld, nNew, std::memory_order_relaxed)) break;
    }
    *pnSuppressed = m_nSuppressed.exchange(0, std::memory_order_relaxed);
    return true;
}

bool CLogLimiter::Admit(int nLevel, const char* pszTag, int nLine)
{
    struct timespec stNow;
    if (clock_gettime(CLOCK_MONOTONIC, &stNow) != 0) stNow.tv_sec = 0;
    uint32_t nSuppressed = 0;
    if (!AdmitAt(static_cast<uint32_t>(stNow.tv_sec), &nSuppressed)) return false;
    if (nSuppressed == 0) return true;
    switch (nLevel) {
        case ZU_LOG_LEVEL_ERR: zu_log_err(TOLVANE_LIMITER_NOTE, pszTag, nLine, nSuppressed); break;
        case ZU_LOG_LEVEL_WARN:
            zu_log_warn(TOLVANE_LIMITER_NOTE, pszTag, nLine, nSuppressed);
            break;
        case ZU_LOG_LEVEL_INFO:
            zu_log_info(TOLVANE_LIMITER_NOTE, pszTag, nLine, nSuppressed);
            break;
        default: zu_log_debug(TOLVANE_LIMITER_NOTE, pszTag, nLine, nSuppressed); break;
    }
    return true;
}
