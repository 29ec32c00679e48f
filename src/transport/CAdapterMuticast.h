// Internal: the adapter of PROTOCOL_MULTICAST (0), over IPv4 UDP sockets. A listen socket is
// bound to its group and port and joined to that group, so it receives nothing but that group's
// datagrams; a relay socket is a plain unbound UDP socket that sends to a loopback port.
//
// No state and no lock of its own: every virtual operation is called through CSocketHandle with
// CTolvaneHandle's resource lock held. The descriptors it returns belong to the caller (the
// listen node that stores them). Every failure is logged here, under the operation's own name,
// and returns -1.
#ifndef TOLVANE_TRANSPORT_CADAPTERMUTICAST_H
#define TOLVANE_TRANSPORT_CADAPTERMUTICAST_H

#include <stdint.h>

#include <atomic>

#include "CAdapterBase.h"

// Final: the socket handle's per-datagram calls reach it directly, not through the table.
class CAdapterMuticast final : public CAdapterBase {
public:
    // Created on the first call, safe against concurrent first calls. NULL only when out of
    // memory. Inline: every receive and send of the relay asks for it.
    static CAdapterMuticast* GetInstance()
    {
        CAdapterMuticast* pAdapter = instance.load(std::memory_order_acquire);
        return pAdapter != nullptr ? pAdapter : CreateInstance();
    }
    // Deletes the singleton (through its virtual destructor) and clears it. The library never
    // calls it; the caller must make sure no thread still uses the adapter.
    static void ReleaseInstance();

    // A socket bound to group pAddr on nPort and joined to it, or -1 with nothing left open and
    // errno telling why (the failed step's; EMFILE for a descriptor that select cannot watch,
    // FD_SETSIZE or more, which is refused; EINVAL for an address that does not convert).
    // Datagrams sent to any other address on the port (unicast, other groups) never reach it.
    int32_t StartListen(const char* pAddr, int32_t nAddrSize, int32_t nPort) override;
    // Leaves group pAddr on nFd (a failed leave is only a warning), then closes nFd.
    // 0, or -1 when nFd < 0 (nothing touched) or the close failed.
    int32_t CloseListen(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort) override;
    // One datagram, without waiting: the datagram's length (cut to nBufSize), with the sender's
    // dotted quad copied into pSrcAddr (when not NULL; cut to nSrcAddrSize). -1 on bad
    // arguments, on an error, when nothing is waiting, or for a size IsRecvValidSize refuses
    // (that datagram is consumed; errno is then EMSGSIZE, which no failed receive of a UDP
    // socket sets). pAddr and nAddrSize are checked but not used.
    int32_t RecvListenData(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort,
                           void* pBuf, int32_t nBufSize, char* pSrcAddr,
                           int32_t nSrcAddrSize) override;
    // The receive of the relay path: the sender's address as a number, no text (see
    // CAdapterBase). Lines and refusals as RecvListenData's, under that tag.
    int32_t RecvListenDataFrom(int32_t nFd, void* pBuf, int32_t nBufSize,
                               uint32_t* pFromAddr) override;
    // StartListen joined to the senders of aSources only (IP_ADD_SOURCE_MEMBERSHIP, one per
    // sender, never the whole group first); the whole group when nSources is 0. At most
    // kMaxSources.
    int32_t StartListenSources(const char* pAddr, int32_t nAddrSize, int32_t nPort,
                               const uint32_t* aSources, int32_t nSources) override;
    // Leaves the group on nFd (a failed leave is not acted on), then joins it as above.
    int32_t JoinListenSources(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                              const uint32_t* aSources, int32_t nSources) override;
    // Joins nFd to group pAddr: from each sender of aSources when nSources > 0, from any
    // sender otherwise. 0, or -1 (memberships already added stay until the socket is closed or
    // the group left).
    int32_t JoinSources(int32_t nFd, const char* pAddr, int32_t nAddrSize, const uint32_t* aSources,
                        int32_t nSources);
    // The dotted quad of a sender address (network order), in a buffer of this thread that
    // the next call overwrites.
    static const char* FormatSender(uint32_t nAddr);
    static constexpr int32_t kMaxSources = 8;

    // An unbound UDP socket, or -1. The arguments are not used.
    int32_t StartTrans(const char* pAddr, int32_t nAddrSize, int32_t nPort) override;
    // 0, or -1 when nFd < 0 or the close failed.
    int32_t CloseTrans(int32_t nFd) override;
    // Sends nLen bytes of pBuf as one datagram to pAddr:nPort. Bytes sent, or -1.
    int32_t SendTransData(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort,
                          const void* pBuf, int32_t nLen) override;
    // The same send to pTo; refusals and failures are logged under "SendTransData" as there.
    int32_t SendTransDataTo(int32_t nFd, const struct sockaddr_in* pTo, const void* pBuf,
                            int32_t nLen) override;

    // Socket options; 0 (the Get members: the option's value, 0 to 255), or -1.
    int32_t SetPortReused(int32_t nFd, int32_t nValue);  // SO_REUSEADDR
    int32_t SetLoop(int32_t nFd, int32_t nValue);        // IP_MULTICAST_LOOP, 0 or 1
    int32_t SetTTL(int32_t nFd, int32_t nValue);         // IP_MULTICAST_TTL, 0 to 255
    int32_t GetLoop(int32_t nFd);
    int32_t GetTTL(int32_t nFd);
    // Not supported: always -1 with a warning; nothing is set or written.
    int32_t SetIf(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nValue);
    int32_t GetIf(int32_t nFd, char* pAddr, int32_t nAddrSize, int32_t* pValue);
    // Joins or leaves group pAddr on nFd on the interface the system chooses. 0, or -1.
    int32_t JoinMuticast(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort);
    int32_t ExitMuticast(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort);
    // Whether nFd is still a member of group pAddr on the interface the group's route takes
    // now, found by joining there: 1 when the join finds the membership (EADDRINUSE: nothing
    // changed); 0 when the join succeeds (the socket was a member elsewhere or nowhere, and is
    // now also a member there); -1 when the join fails otherwise (no route, bad arguments).
    // Logs nothing: a failed probe is an answer.
    int32_t ProbeMembership(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort);

private:
    CAdapterMuticast() {}
    ~CAdapterMuticast() override {}
    CAdapterMuticast(const CAdapterMuticast&) = delete;
    CAdapterMuticast& operator=(const CAdapterMuticast&) = delete;

    int32_t OpenListenSocket(const char* pTag, const char* pAddr, int32_t nAddrSize, int32_t nPort,
                             const uint32_t* aSources, int32_t nSources);

    // The slow path of GetInstance: creates the singleton under the creation mutex.
    static CAdapterMuticast* CreateInstance();

    // Written only under the creation mutex of the .cpp; read without it on the fast path.
    static std::atomic<CAdapterMuticast*> instance;
};

#endif
