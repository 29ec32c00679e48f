// The adapter contract's optional operations: an adapter that does not offer them refuses.
#include "CAdapterBase.h"

#include "LogTag.h"
#include "zulog.h"

// Fallback bodies for the calls that are virtual but not pure, so an adapter that overrides only
// the pure ones can still be instantiated. Each ignores its arguments, logs one error and returns
// -1.
int32_t CAdapterBase::RecvListenDataFrom(int32_t nFd, void* pBuf, int32_t nBufSize,
                                         uint32_t* pFromAddr)
{
    (void)nFd;
    (void)pBuf;
    (void)nBufSize;
    (void)pFromAddr;
    zu_log_err(TOLVANE_LOG_PREFIX "Not supported by this adapter", TOLVANE_LOG_HERE);
    // Nothing has been written to pBuf or *pFromAddr, so the caller must test the result before
    // reading either.
    return -1;
}

int32_t CAdapterBase::StartListenSources(const char* pAddr, int32_t nAddrSize, int32_t nPort,
                                         const uint32_t* aSources, int32_t nSources)
{
    (void)pAddr;
    (void)nAddrSize;
    (void)nPort;
    (void)aSources;
    (void)nSources;
    // Even nSources == 0, a plain whole-group join, is refused here rather than passed to
    // StartListen.
    zu_log_err(TOLVANE_LOG_PREFIX "Not supported by this adapter", TOLVANE_LOG_HERE);
    return -1;
}

int32_t CAdapterBase::JoinListenSources(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                        const uint32_t* aSources, int32_t nSources)
{
    (void)nFd;
    (void)pAddr;
    (void)nAddrSize;
    (void)aSources;
    (void)nSources;
    zu_log_err(TOLVANE_LOG_PREFIX "Not supported by this adapter", TOLVANE_LOG_HERE);
    // No leave was attempted: nFd stays open with its membership unchanged, and remains the
    // caller's to close.
    return -1;
}
