// CAdapterMuticast: source-specific joins (IGMPv3), so that the kernel drops the datagrams of
// every sender a channel does not list, and a snooping switch does not even forward them.
#include <netinet/in.h>
#include <sys/socket.h>

#include "CAdapterMuticast.h"
#include "LogTag.h"
#include "TransAddr.h"
#include "zulib.h"
#include "zulog.h"

int32_t CAdapterMuticast::JoinSources(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                      const uint32_t* aSources, int32_t nSources)
{
    if (nSources == 0) return JoinMuticast(nFd, pAddr, nAddrSize, 0);
    if (nFd < 0 || pAddr == nullptr || nAddrSize <= 0 || aSources == nullptr || nSources < 0 ||
        nSources > kMaxSources) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    struct ip_mreq stGroup;
    zu_memset(&stGroup, 0, sizeof(stGroup));
    if (TransStr2IpMreq(pAddr, nAddrSize, 0, &stGroup) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "trans failed", TOLVANE_LOG_HERE);
        return -1;
    }
    for (int32_t i = 0; i < nSources; ++i) {
        struct ip_mreq_source stSource;
        zu_memset(&stSource, 0, sizeof(stSource));
        stSource.imr_multiaddr = stGroup.imr_multiaddr;
        stSource.imr_interface = stGroup.imr_interface;
        stSource.imr_sourceaddr.s_addr = aSources[i];
        if (setsockopt(nFd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &stSource, sizeof(stSource)) !=
            0) {
            zu_log_err(TOLVANE_LOG_PREFIX "Join %s from %s failed", TOLVANE_LOG_HERE, pAddr,
                       FormatSender(aSources[i]));
            return -1;
        }
    }
    return 0;
}

int32_t CAdapterMuticast::JoinListenSources(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                            const uint32_t* aSources, int32_t nSources)
{
    if (nFd < 0 || pAddr == nullptr || nAddrSize <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    // Leaving drops every source membership of the group at once; the join that follows adds
    // the new list. In between the socket receives nothing, so no unlisted sender gets in.
    ExitMuticast(nFd, pAddr, nAddrSize, 0);
    return JoinSources(nFd, pAddr, nAddrSize, aSources, nSources);
}
