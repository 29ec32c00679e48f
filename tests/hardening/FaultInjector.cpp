/*
 * Each __wrap_ function asks ShouldFail whether this call must fail, and otherwise passes its
 * arguments unchanged to the matching __real_ function. ShouldFail decides from process-wide
 * atomics set by FaultArm and from a per-thread exemption level, so the fault can hit whichever
 * non-exempt thread makes the chosen call. A test arms a kind, runs the code under test and reads
 * the counters back, which disarming leaves intact.
 */
#include "FaultInjector.h"

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <new>

extern "C" {
int __real_socket(int nDomain, int nType, int nProtocol);
int __real_bind(int nFd, const struct sockaddr* pAddr, socklen_t nLen);
int __real_setsockopt(int nFd, int nLevel, int nName, const void* pValue, socklen_t nLen);
ssize_t __real_recvfrom(int nFd, void* pBuf, size_t nLen, int nFlags, struct sockaddr* pFrom,
                        socklen_t* pFromLen);
ssize_t __real_sendto(int nFd, const void* pBuf, size_t nLen, int nFlags,
                      const struct sockaddr* pTo, socklen_t nToLen);
int __real_close(int nFd);
int __real_pthread_create(pthread_t* pThread, const pthread_attr_t* pAttr, void* (*pFn)(void*),
                          void* pArg);
void* __real_malloc(size_t nSize);
void* __real_calloc(size_t nCount, size_t nSize);
// The mangled names of nothrow operator new and new[]. The m encodes an unsigned long size, so a
// target with another size_t needs other names here and in the wrappers.
void* __real__ZnwmRKSt9nothrow_t(size_t nSize, const std::nothrow_t& tag);
void* __real__ZnamRKSt9nothrow_t(size_t nSize, const std::nothrow_t& tag);
}

namespace {

std::atomic<int> g_nArmed{-1};  // the armed FaultKind, -1 when none
std::atomic<int> g_nFailAt{0};
std::atomic<int> g_nCalls{0};
std::atomic<int> g_nInjected{0};
thread_local int t_nExempt = 0;  // 1: socket kinds, 2: every kind

bool IsSocketKind(FaultKind eKind)
{
    // Relies on the order of FaultKind: a new socket kind must be declared before kFaultClose to
    // be covered by the socket exemption.
    return eKind <= kFaultClose;
}

// True when this call is the one to fail.
bool ShouldFail(FaultKind eKind)
{
    if (g_nArmed.load() != eKind) return false;
    // Checked before counting, so exempt calls do not shift which call is the nFailAt-th.
    if (t_nExempt == 2 || (IsSocketKind(eKind) && t_nExempt == 1)) return false;
    // The atomic increment hands concurrent callers different numbers. With a fail point of 3,
    // calls 1 and 2 pass, 3 fails and 4 passes. Counting goes on after the failure, and a total
    // below the fail point shows that it was not reached.
    int nCall = ++g_nCalls;
    if (nCall != g_nFailAt.load()) return false;
    ++g_nInjected;
    return true;
}

}  // namespace

const char* FaultKindName(FaultKind eKind)
{
    // Indexed by FaultKind, so the order must match the enum.
    static const char* const apNames[] = {"socket", "bind",  "setsockopt",     "recvfrom",
                                          "sendto", "close", "pthread_create", "alloc"};
    return eKind < kFaultKinds ? apNames[eKind] : "?";
}

void FaultArm(FaultKind eKind, int nFailAt)
{
    FaultDisarm();
    g_nCalls = 0;
    g_nInjected = 0;
    g_nFailAt = nFailAt;
    // Stored last: a wrapper that sees the new kind also sees the new fail point.
    g_nArmed = eKind;
}

void FaultDisarm()
{
    g_nArmed = -1;
}
int FaultCalls()
{
    return g_nCalls.load();
}
int FaultInjected()
{
    return g_nInjected.load();
}
void FaultExemptThisThread()
{
    // A thread already exempt wholly keeps that level.
    if (t_nExempt == 0) t_nExempt = 1;
}
void FaultExemptThisThreadWholly()
{
    t_nExempt = 2;
}

void FaultExemptIpcHandle(IPC_MSG* pMsg, void* pCtx)
{
    // Nothing lowers the level again, so the thread stays exempt after this call returns.
    FaultExemptThisThreadWholly();
    TolvaneIpcHandle(pMsg, pCtx);
}

extern "C" {

int __wrap_socket(int nDomain, int nType, int nProtocol)
{
    if (ShouldFail(kFaultSocket)) {
        errno = EMFILE;
        return -1;
    }
    return __real_socket(nDomain, nType, nProtocol);
}

int __wrap_bind(int nFd, const struct sockaddr* pAddr, socklen_t nLen)
{
    if (ShouldFail(kFaultBind)) {
        errno = EADDRINUSE;
        return -1;
    }
    return __real_bind(nFd, pAddr, nLen);
}

int __wrap_setsockopt(int nFd, int nLevel, int nName, const void* pValue, socklen_t nLen)
{
    if (ShouldFail(kFaultSetsockopt)) {
        errno = ENOBUFS;
        return -1;
    }
    return __real_setsockopt(nFd, nLevel, nName, pValue, nLen);
}

// A failed receive leaves the datagram queued, as a real ENOMEM does.
ssize_t __wrap_recvfrom(int nFd, void* pBuf, size_t nLen, int nFlags, struct sockaddr* pFrom,
                        socklen_t* pFromLen)
{
    if (ShouldFail(kFaultRecvfrom)) {
        errno = ENOMEM;
        return -1;
    }
    return __real_recvfrom(nFd, pBuf, nLen, nFlags, pFrom, pFromLen);
}

ssize_t __wrap_sendto(int nFd, const void* pBuf, size_t nLen, int nFlags,
                      const struct sockaddr* pTo, socklen_t nToLen)
{
    if (ShouldFail(kFaultSendto)) {
        errno = ENOBUFS;
        return -1;
    }
    return __real_sendto(nFd, pBuf, nLen, nFlags, pTo, nToLen);
}

// On Linux a close that reports an error has released the descriptor all the same.
int __wrap_close(int nFd)
{
    if (ShouldFail(kFaultClose)) {
        // The real close comes first because it may change errno itself.
        __real_close(nFd);
        errno = EIO;
        return -1;
    }
    return __real_close(nFd);
}

int __wrap_pthread_create(pthread_t* pThread, const pthread_attr_t* pAttr, void* (*pFn)(void*),
                          void* pArg)
{
    // pthread_create returns its error number instead of setting errno.
    if (ShouldFail(kFaultThread)) return EAGAIN;
    return __real_pthread_create(pThread, pAttr, pFn, pArg);
}

void* __wrap_malloc(size_t nSize)
{
    if (ShouldFail(kFaultAlloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(nSize);
}

void* __wrap_calloc(size_t nCount, size_t nSize)
{
    if (ShouldFail(kFaultAlloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(nCount, nSize);
}

void* __wrap__ZnwmRKSt9nothrow_t(size_t nSize, const std::nothrow_t& tag)
{
    if (ShouldFail(kFaultAlloc)) return nullptr;
    return __real__ZnwmRKSt9nothrow_t(nSize, tag);
}

void* __wrap__ZnamRKSt9nothrow_t(size_t nSize, const std::nothrow_t& tag)
{
    if (ShouldFail(kFaultAlloc)) return nullptr;
    return __real__ZnamRKSt9nothrow_t(nSize, tag);
}

}  // extern "C"
