#include "CSocketHandle.h"

#include <errno.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <new>

#include "CAdapterMuticast.h"
#include "LogTag.h"
#include "Singleton.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// The singleton. Written only under g_mtxInstance; read without it on the fast path. A POSIX
// mutex, statically initialised: std::mutex::lock may throw, and nothing may throw out of the
// library.
pthread_mutex_t g_mtxInstance = PTHREAD_MUTEX_INITIALIZER;

// Set by the first wait that had to leave descriptors out, so that the line is logged once per
// process and not every 1.2 s.
std::atomic<bool> g_bFdLimitLogged{false};

}  // namespace

std::atomic<CSocketHandle*> CSocketHandle::s_pInstance{nullptr};

CSocketHandle* CSocketHandle::CreateInstance()
{
    return SingletonGet(s_pInstance, g_mtxInstance,
                        [] { return new (std::nothrow) CSocketHandle(); });
}

void CSocketHandle::ReleaseInstance()
{
    SingletonRelease(s_pInstance, g_mtxInstance, [](CSocketHandle* pHandle) { delete pHandle; });
}

int32_t CSocketHandle::NoAdapter(const char* pTag, int32_t nLine)
{
    zu_log_err(TOLVANE_LOG_PREFIX "pAdapterAPI is NULL", pTag, nLine);
    // A failed receive is told from a refused size by errno (EMSGSIZE): never a stale one. A
    // failed listen open shows it in the channel's status as its reason.
    errno = EINVAL;
    return -1;
}

int32_t CSocketHandle::StartListen(int32_t nProtocol, const char* pAddr, int32_t nAddrSize,
                                   int32_t nPort)
{
    CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
    if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
    return pAdapterAPI->StartListen(pAddr, nAddrSize, nPort);
}

int32_t CSocketHandle::SetRecvBuffer(int32_t nFd, int32_t nBytes)
{
    if (nBytes == 0) return 0;
    int nValue = nBytes;
    if (nFd < 0 || nBytes < 0 ||
        setsockopt(nFd, SOL_SOCKET, SO_RCVBUF, &nValue, sizeof(nValue)) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Receive buffer of %d bytes refused on socket %d",
                    TOLVANE_LOG_HERE, nBytes, nFd);
        return -1;
    }
    return 0;
}

int32_t CSocketHandle::CloseListen(int32_t nProtocol, int32_t nFd, const char* pAddr,
                                   int32_t nAddrSize, int32_t nPort)
{
    CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
    if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
    return pAdapterAPI->CloseListen(nFd, pAddr, nAddrSize, nPort);
}

int32_t CSocketHandle::StartListenSources(int32_t nProtocol, const char* pAddr, int32_t nAddrSize,
                                          int32_t nPort, const uint32_t* aSources, int32_t nSources)
{
    CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
    if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
    return pAdapterAPI->StartListenSources(pAddr, nAddrSize, nPort, aSources, nSources);
}

int32_t CSocketHandle::JoinListenSources(int32_t nProtocol, int32_t nFd, const char* pAddr,
                                         int32_t nAddrSize, const uint32_t* aSources,
                                         int32_t nSources)
{
    CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
    if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
    return pAdapterAPI->JoinListenSources(nFd, pAddr, nAddrSize, aSources, nSources);
}

int32_t CSocketHandle::StartTrans(int32_t nProtocol, const char* pAddr, int32_t nAddrSize,
                                  int32_t nPort)
{
    CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
    if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
    return pAdapterAPI->StartTrans(pAddr, nAddrSize, nPort);
}

int32_t CSocketHandle::CloseTrans(int32_t nProtocol, int32_t nFd)
{
    CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
    if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
    return pAdapterAPI->CloseTrans(nFd);
}

int32_t CSocketHandle::SendTransData(int32_t nProtocol, int32_t nFd, const char* pAddr,
                                     int32_t nAddrSize, int32_t nPort, const void* pBuf,
                                     int32_t nLen)
{
    CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
    if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
    return pAdapterAPI->SendTransData(nFd, pAddr, nAddrSize, nPort, pBuf, nLen);
}

int32_t CSocketHandle::WaitForEvent(void* pReadSet, void* pWriteSet, void* pExceptSet,
                                    int32_t nMaxFd, void* pTimeout)
{
    // Only readability is waited for; the other sets are the caller's and stay untouched.
    (void)pWriteSet;
    (void)pExceptSet;
    if (pReadSet == nullptr || pTimeout == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    struct timeval* pTime = static_cast<struct timeval*>(pTimeout);
    pTime->tv_sec = 1;
    pTime->tv_usec = 200000;
    // An fd_set has room for descriptors 0 to FD_SETSIZE - 1 only; a larger count would make
    // select read and write past the caller's set. StartListen refuses such descriptors, so none
    // should be in the set; if a caller still names one, the wait covers the set's own range and
    // the higher descriptors are left out.
    int nCount = FD_SETSIZE;
    if (nMaxFd < FD_SETSIZE) {
        nCount = nMaxFd + 1;
    } else {
        if (!g_bFdLimitLogged.exchange(true)) {
            zu_log_warn(TOLVANE_LOG_PREFIX
                        "maxFd %d is beyond the select limit %d, descriptors from %d on are "
                        "left out of the wait",
                        TOLVANE_LOG_HERE, nMaxFd, FD_SETSIZE, FD_SETSIZE);
        }
    }
    return select(nCount, static_cast<fd_set*>(pReadSet), nullptr, nullptr, pTime);
}
