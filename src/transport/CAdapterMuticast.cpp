#include "CAdapterMuticast.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <pthread.h>
#include <unistd.h>

#include <new>

#include "CLogLimiter.h"
#include "LogTag.h"
#include "Singleton.h"
#include "TransAddr.h"
#include "zulib.h"
#include "zulog.h"

std::atomic<CAdapterMuticast*> CAdapterMuticast::instance{nullptr};

namespace {
// Serialises creation and release of the singleton; statically initialised, so usable from any
// thread at any time. A POSIX mutex: std::mutex::lock may throw, and nothing may throw out of
// the library.
pthread_mutex_t g_mtxInstance = PTHREAD_MUTEX_INITIALIZER;

// The dotted-quad text of a sender's address. A stream comes from one sender datagram after
// datagram, so the last conversion on this thread is kept and reused while the address stays
// the same. inet_ntop writes into our own buffer; inet_ntoa's static one is shared by all
// threads.
const char* SenderText(in_addr_t nAddr)
{
    thread_local in_addr_t t_nLastAddr = 0;
    thread_local char t_szLastText[INET_ADDRSTRLEN] = "";
    if (t_szLastText[0] == '\0' || nAddr != t_nLastAddr) {
        struct in_addr stAddr;
        stAddr.s_addr = nAddr;
        if (inet_ntop(AF_INET, &stAddr, t_szLastText, sizeof(t_szLastText)) == nullptr) {
            t_szLastText[0] = '\0';
        }
        t_nLastAddr = nAddr;
    }
    return t_szLastText;
}

// Budgets of the lines whose rate a sender on the network sets: one receive or relay per
// datagram. A relay socket that cannot be made (descriptors exhausted) is retried by every
// datagram of the stream, and one line a second says enough about that.
CLogLimiter g_cRecvFailedLog;
CLogLimiter g_cSizeRefusedLog;
CLogLimiter g_cCreateTransLog(1);
CLogLimiter g_cSendFailedLog;

// IP_MULTICAST_ALL takes an int.
const int kMulticastAllOff = 0;
}  // namespace

CAdapterMuticast* CAdapterMuticast::CreateInstance()
{
    return SingletonGet(instance, g_mtxInstance,
                        [] { return new (std::nothrow) CAdapterMuticast(); });
}

void CAdapterMuticast::ReleaseInstance()
{
    // Deleted through the base, whose destructor is virtual.
    SingletonRelease(instance, g_mtxInstance, [](CAdapterBase* pAdapter) { delete pAdapter; });
}

int32_t CAdapterMuticast::StartListen(const char* pAddr, int32_t nAddrSize, int32_t nPort)
{
    return OpenListenSocket(TOLVANE_LOG_TAG, pAddr, nAddrSize, nPort, nullptr, 0);
}

int32_t CAdapterMuticast::StartListenSources(const char* pAddr, int32_t nAddrSize, int32_t nPort,
                                             const uint32_t* aSources, int32_t nSources)
{
    if (nSources < 0 || nSources > kMaxSources || (nSources > 0 && aSources == nullptr)) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    return OpenListenSocket(TOLVANE_LOG_TAG, pAddr, nAddrSize, nPort, aSources, nSources);
}

// StartListen's work, its lines under pTag. The socket is joined only once bound, with the
// sources from the start, so that no datagram of an unlisted sender is ever queued on it.
int32_t CAdapterMuticast::OpenListenSocket(const char* pTag, const char* pAddr, int32_t nAddrSize,
                                           int32_t nPort, const uint32_t* aSources,
                                           int32_t nSources)
{
    if (pAddr == nullptr || nAddrSize <= 0 || nPort < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", pTag, __LINE__);
        return -1;
    }
    int32_t nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (nFd < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Create socket failed", pTag, __LINE__);
        return -1;
    }
    struct sockaddr_in stAddr;
    zu_memset(&stAddr, 0, sizeof(stAddr));
    // The listen loop waits with select, whose set holds descriptors 0 to FD_SETSIZE - 1 only: a
    // listen socket above that could never be watched, and marking it in a set would write past
    // the set. Refuse it here, so every listen descriptor a node holds fits the wait.
    if (nFd >= FD_SETSIZE) {
        zu_log_err(TOLVANE_LOG_PREFIX "Socket %d is beyond the select limit %d", pTag, __LINE__,
                   nFd, FD_SETSIZE);
        errno = EMFILE;
        goto cleanup;
    }
    // Bound to the group, not to any address: the kernel then hands this socket only datagrams
    // addressed to the group. Bound to any address it also took unicast sent to the port by any
    // host (a page started or spoken into by whoever can reach the phone) and the datagrams of
    // every other group joined on the port. The filter costs nothing per datagram: there is no
    // refused datagram to receive, and none reaches the channel to count as its life.
    if (TransStr2SocketAddrIn(pAddr, nAddrSize, nPort, &stAddr) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Trans failed", pTag, __LINE__);
        errno = EINVAL;
        goto cleanup;
    }
    if (SetPortReused(nFd, 1) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Reused port %d failed", pTag, __LINE__, nPort);
        goto cleanup;
    }
    if (bind(nFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bind failed", pTag, __LINE__);
        goto cleanup;
    }
    // The group bind filters by address, not by interface: with IP_MULTICAST_ALL set (Linux's
    // default) the socket also takes the group's datagrams from every interface where any
    // socket of any process has joined the group. Cleared, it takes only those of the
    // interfaces it joined itself. A kernel without the option (before 2.6.31) has no such
    // leak to close: the socket is kept, with a warning.
    if (setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_ALL, &kMulticastAllOff,
                   sizeof(kMulticastAllOff)) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Clear multicast all failed", pTag, __LINE__);
    }
    if (SetLoop(nFd, 1) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "SetLoop failed", pTag, __LINE__);
        goto cleanup;
    }
    if (JoinSources(nFd, pAddr, nAddrSize, aSources, nSources) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "JoinMuticast failed", pTag, __LINE__);
        goto cleanup;
    }
    return nFd;

cleanup:
    // Virtual, so that a derived adapter's own clean-up runs; the group is not joined yet, so
    // the leave inside fails and logs, and the socket is closed all the same. errno is the
    // failed step's again afterwards: the channel's status tells why it could not open.
    {
        const int nErrno = errno;
        CloseListen(nFd, pAddr, nAddrSize, nPort);
        errno = nErrno;
    }
    return -1;
}

int32_t CAdapterMuticast::CloseListen(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                      int32_t nPort)
{
    if (nFd < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    if (ExitMuticast(nFd, pAddr, nAddrSize, nPort) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Exit Muticast failed", TOLVANE_LOG_HERE);
    }
    if (close(nFd) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Close socket failed", TOLVANE_LOG_HERE);
        return -1;
    }
    return 0;
}

int32_t CAdapterMuticast::RecvListenData(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                         int32_t nPort, void* pBuf, int32_t nBufSize,
                                         char* pSrcAddr, int32_t nSrcAddrSize)
{
    if (nFd < 0 || pAddr == nullptr || nAddrSize <= 0 || nPort < 0 || pBuf == nullptr ||
        nBufSize <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        // Not a refused size, whatever errno held from an earlier one.
        errno = EINVAL;
        return -1;
    }
    uint32_t nFrom = 0;
    // Qualified: the numeric form's own body, not a call through the adapter table.
    int32_t nSize = CAdapterMuticast::RecvListenDataFrom(nFd, pBuf, nBufSize, &nFrom);
    if (nSize >= 0 && pSrcAddr != nullptr && nSrcAddrSize > 0) {
        zu_strcpy_s(pSrcAddr, nSrcAddrSize, SenderText(nFrom));
    }
    return nSize;
}

int32_t CAdapterMuticast::RecvListenDataFrom(int32_t nFd, void* pBuf, int32_t nBufSize,
                                             uint32_t* pFromAddr)
{
    if (nFd < 0 || pBuf == nullptr || nBufSize <= 0 || pFromAddr == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", "RecvListenData", __LINE__);
        errno = EINVAL;
        return -1;
    }
    // The receive of both RecvListenData forms, in one body: the listen pass takes this
    // form for every datagram, and a call less per datagram shows in its count.
    // Only the receive's output for the sender's address.
    struct sockaddr_in stFrom = {};
    // Never waits: the descriptor the wait reported may since have been closed by a reload and
    // handed to a new socket with nothing queued, and this runs under the resource lock.
    socklen_t nFromLen = sizeof(stFrom);
    ssize_t nRecv = recvfrom(nFd, pBuf, static_cast<size_t>(nBufSize), MSG_DONTWAIT,
                             reinterpret_cast<struct sockaddr*>(&stFrom), &nFromLen);
    if (nRecv < 0) {
        if (g_cRecvFailedLog.Admit(ZU_LOG_LEVEL_ERR, "RecvListenData", __LINE__)) {
            zu_log_err(TOLVANE_LOG_PREFIX "recv failed", "RecvListenData", __LINE__);
        }
        return -1;
    }
    int32_t nSize = static_cast<int32_t>(nRecv);
    if (IsRecvValidSize(nSize) == 0) {
        if (g_cSizeRefusedLog.Admit(ZU_LOG_LEVEL_INFO, "RecvListenData", __LINE__)) {
            zu_log_info(TOLVANE_LOG_PREFIX "recv size %d is invalid, maybe not a rtp package?",
                        "RecvListenData", __LINE__, nSize);
        }
        // Tells the caller's counters a refused size from a failed receive.
        errno = EMSGSIZE;
        return -1;
    }
    *pFromAddr = stFrom.sin_addr.s_addr;
    return nSize;
}

const char* CAdapterMuticast::FormatSender(uint32_t nAddr)
{
    return SenderText(nAddr);
}

int32_t CAdapterMuticast::StartTrans(const char* pAddr, int32_t nAddrSize, int32_t nPort)
{
    (void)pAddr;
    (void)nAddrSize;
    (void)nPort;
    int32_t nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (nFd < 0) {
        if (g_cCreateTransLog.Admit(ZU_LOG_LEVEL_ERR, TOLVANE_LOG_HERE)) {
            zu_log_err(TOLVANE_LOG_PREFIX "Create socket failed", TOLVANE_LOG_HERE);
        }
        return -1;
    }
    return nFd;
}

int32_t CAdapterMuticast::CloseTrans(int32_t nFd)
{
    if (nFd < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    if (close(nFd) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Close socket failed", TOLVANE_LOG_HERE);
        return -1;
    }
    return 0;
}

int32_t CAdapterMuticast::SendTransData(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                        int32_t nPort, const void* pBuf, int32_t nLen)
{
    if (nFd < 0 || pAddr == nullptr || nAddrSize <= 0 || nPort < 0 || pBuf == nullptr ||
        nLen <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    struct sockaddr_in stTo;
    zu_memset(&stTo, 0, sizeof(stTo));
    if (TransStr2SocketAddrIn(pAddr, nAddrSize, nPort, &stTo) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Trans failed", TOLVANE_LOG_HERE);
        return -1;
    }
    return CAdapterMuticast::SendTransDataTo(nFd, &stTo, pBuf, nLen);
}

int32_t CAdapterMuticast::SendTransDataTo(int32_t nFd, const struct sockaddr_in* pTo,
                                          const void* pBuf, int32_t nLen)
{
    if (nFd < 0 || pTo == nullptr || pBuf == nullptr || nLen <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", "SendTransData", __LINE__);
        return -1;
    }
    ssize_t nSent = sendto(nFd, pBuf, static_cast<size_t>(nLen), 0,
                           reinterpret_cast<const struct sockaddr*>(pTo), sizeof(*pTo));
    if (nSent < 0) {
        if (g_cSendFailedLog.Admit(ZU_LOG_LEVEL_ERR, "SendTransData", __LINE__)) {
            zu_log_err(TOLVANE_LOG_PREFIX "Send failed", "SendTransData", __LINE__);
        }
        return -1;
    }
    return static_cast<int32_t>(nSent);
}
