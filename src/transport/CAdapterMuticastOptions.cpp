// CAdapterMuticast: the socket-option and group-membership members that the virtual operations
// build on. Like the rest of the adapter: no state, every failure logged under the member's name.
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CAdapterMuticast.h"
#include "LogTag.h"
#include "TransAddr.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// Membership change shared by JoinMuticast and ExitMuticast; pTag is the caller's name.
int32_t ChangeMembership(const char* pTag, int nOption, int32_t nFd, const char* pAddr,
                         int32_t nAddrSize, int32_t nPort)
{
    // CloseListen passes its address through unchecked, so this is where a null or empty one is
    // caught on the way to a leave; the -1 becomes a warning there and the descriptor is still
    // closed.
    if (nFd < 0 || pAddr == nullptr || nAddrSize <= 0 || nPort < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", pTag, __LINE__);
        return -1;
    }
    struct ip_mreq stMreq;
    zu_memset(&stMreq, 0, sizeof(stMreq));
    if (TransStr2IpMreq(pAddr, nAddrSize, nPort, &stMreq) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "trans failed", pTag, __LINE__);
        return -1;
    }
    // Join and leave build the request the same way, with the interface left as any, so a leave
    // names the same membership that the join made.
    int nRet = setsockopt(nFd, IPPROTO_IP, nOption, &stMreq, sizeof(stMreq));
    if (nRet < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "setsockopt failed, ret %d", pTag, __LINE__, nRet);
        return -1;
    }
    return 0;
}

// Sets a one-byte IP option (the multicast loop and TTL take an unsigned char).
int32_t SetByteOption(const char* pTag, int nOption, int32_t nFd, int32_t nValue)
{
    // The cast keeps only the low 8 bits, so 256 would become 0. SetLoop and SetTTL therefore
    // check the range, and the descriptor, before calling.
    unsigned char byValue = static_cast<unsigned char>(nValue);
    int nRet = setsockopt(nFd, IPPROTO_IP, nOption, &byValue, sizeof(byValue));
    if (nRet < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "setsockopt failed, ret %d", pTag, __LINE__, nRet);
        return -1;
    }
    return 0;
}

// Reads a one-byte IP option into a cleared byte; the byte, or -1.
int32_t GetByteOption(const char* pTag, int nOption, int32_t nFd)
{
    // GetLoop and GetTTL pass their descriptor straight on, so this is their only check of it.
    if (nFd < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", pTag, __LINE__);
        return -1;
    }
    unsigned char byValue = 0;
    socklen_t nLen = sizeof(byValue);
    int nRet = getsockopt(nFd, IPPROTO_IP, nOption, &byValue, &nLen);
    if (nRet < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "getsockopt failed, ret %d", pTag, __LINE__, nRet);
        return -1;
    }
    // Widened from an unsigned byte, so a stored 255 comes back as 255 and cannot be mistaken for
    // the -1 of a failure.
    return byValue;
}

}  // namespace

// Has to run before bind to have an effect on it, which is the order StartListen keeps.
int32_t CAdapterMuticast::SetPortReused(int32_t nFd, int32_t nValue)
{
    if (nFd < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    // SO_REUSEADDR takes a full int, unlike the one-byte IP options above.
    int nReuse = nValue;
    if (setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nReuse, sizeof(nReuse)) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Set reused failed", TOLVANE_LOG_HERE);
        return -1;
    }
    return 0;
}

int32_t CAdapterMuticast::SetLoop(int32_t nFd, int32_t nValue)
{
    if (nFd < 0 || (nValue != 0 && nValue != 1)) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    return SetByteOption(TOLVANE_LOG_TAG, IP_MULTICAST_LOOP, nFd, nValue);
}

int32_t CAdapterMuticast::SetTTL(int32_t nFd, int32_t nValue)
{
    // Both ends are valid: 0 keeps datagrams on this host and 255 is the most the one-byte TTL
    // field holds.
    if (nFd < 0 || nValue < 0 || nValue > 255) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    return SetByteOption(TOLVANE_LOG_TAG, IP_MULTICAST_TTL, nFd, nValue);
}

int32_t CAdapterMuticast::GetLoop(int32_t nFd)
{
    return GetByteOption(TOLVANE_LOG_TAG, IP_MULTICAST_LOOP, nFd);
}

int32_t CAdapterMuticast::GetTTL(int32_t nFd)
{
    return GetByteOption(TOLVANE_LOG_TAG, IP_MULTICAST_TTL, nFd);
}

int32_t CAdapterMuticast::SetIf(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nValue)
{
    (void)nFd;
    (void)pAddr;
    (void)nAddrSize;
    (void)nValue;
    zu_log_warn(TOLVANE_LOG_PREFIX "Unsupported", TOLVANE_LOG_HERE);
    return -1;
}

int32_t CAdapterMuticast::GetIf(int32_t nFd, char* pAddr, int32_t nAddrSize, int32_t* pValue)
{
    (void)nFd;
    (void)pAddr;
    (void)nAddrSize;
    (void)pValue;
    zu_log_warn(TOLVANE_LOG_PREFIX "Unsupported", TOLVANE_LOG_HERE);
    return -1;
}

// StartListen's last step, so a failure here still goes through its cleanup and closes the socket.
int32_t CAdapterMuticast::JoinMuticast(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                       int32_t nPort)
{
    return ChangeMembership(TOLVANE_LOG_TAG, IP_ADD_MEMBERSHIP, nFd, pAddr, nAddrSize, nPort);
}

// Needs the descriptor still open, so CloseListen calls it before close. On a socket that never
// joined, the drop fails and returns -1.
int32_t CAdapterMuticast::ExitMuticast(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                       int32_t nPort)
{
    return ChangeMembership(TOLVANE_LOG_TAG, IP_DROP_MEMBERSHIP, nFd, pAddr, nAddrSize, nPort);
}

int32_t CAdapterMuticast::ProbeMembership(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                          int32_t nPort)
{
    struct ip_mreq stMreq;
    zu_memset(&stMreq, 0, sizeof(stMreq));
    if (nFd < 0 || pAddr == nullptr || nAddrSize <= 0 ||
        TransStr2IpMreq(pAddr, nAddrSize, nPort, &stMreq) != 0) {
        return -1;
    }
    if (setsockopt(nFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &stMreq, sizeof(stMreq)) == 0) return 0;
    return errno == EADDRINUSE ? 1 : -1;
}
