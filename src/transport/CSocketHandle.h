// Internal: the transport front. Maps a channel's protocol to its adapter and forwards each
// operation; waits on the listen sockets. Holds no socket and no state; called with
// CTolvaneHandle's resource lock held, except WaitForEvent (ListenHandle thread, no lock).
#ifndef TOLVANE_TRANSPORT_CSOCKETHANDLE_H
#define TOLVANE_TRANSPORT_CSOCKETHANDLE_H

#include <stdint.h>

#include <atomic>

#include "CAdapterMuticast.h"
#include "LogTag.h"
#include "Protocol.h"

struct sockaddr_in;

class CSocketHandle {
public:
    // Created on the first call, safe against concurrent first calls. Inline, like the two
    // forwards of the relay path below: the listen pass asks for them for every datagram.
    static CSocketHandle* GetInstance()
    {
        CSocketHandle* pHandle = s_pInstance.load(std::memory_order_acquire);
        return pHandle != nullptr ? pHandle : CreateInstance();
    }
    static void ReleaseInstance();

    // The CAdapterMuticast singleton for PROTOCOL_MULTICAST, NULL for any other. Typed as the
    // final class, so that the per-datagram wrappers below call it directly, not through the
    // adapter table.
    CAdapterMuticast* GetAdapterInterface(int32_t nProtocol)
    {
        return nProtocol == PROTOCOL_MULTICAST ? CAdapterMuticast::GetInstance() : nullptr;
    }

    int32_t StartListen(int32_t nProtocol, const char* pAddr, int32_t nAddrSize, int32_t nPort);
    int32_t CloseListen(int32_t nProtocol, int32_t nFd, const char* pAddr, int32_t nAddrSize,
                        int32_t nPort);
    int32_t RecvListenData(int32_t nProtocol, int32_t nFd, const char* pAddr, int32_t nAddrSize,
                           int32_t nPort, void* pBuf, int32_t nBufSize, char* pSrcAddr,
                           int32_t nSrcAddrSize)
    {
        CAdapterBase* pAdapterAPI = GetAdapterInterface(nProtocol);
        if (pAdapterAPI == nullptr) return NoAdapter(TOLVANE_LOG_HERE);
        return pAdapterAPI->RecvListenData(nFd, pAddr, nAddrSize, nPort, pBuf, nBufSize, pSrcAddr,
                                           nSrcAddrSize);
    }
    // RecvListenData with the sender as a number; see CAdapterBase.
    int32_t RecvListenDataFrom(int32_t nProtocol, int32_t nFd, void* pBuf, int32_t nBufSize,
                               uint32_t* pFromAddr)
    {
        CAdapterMuticast* pAdapterAPI = GetAdapterInterface(nProtocol);
        if (pAdapterAPI == nullptr) return NoAdapter("RecvListenData", __LINE__);
        return pAdapterAPI->RecvListenDataFrom(nFd, pBuf, nBufSize, pFromAddr);
    }
    // Source-filtered listen sockets; see CAdapterBase.
    int32_t StartListenSources(int32_t nProtocol, const char* pAddr, int32_t nAddrSize,
                               int32_t nPort, const uint32_t* aSources, int32_t nSources);
    int32_t JoinListenSources(int32_t nProtocol, int32_t nFd, const char* pAddr, int32_t nAddrSize,
                              const uint32_t* aSources, int32_t nSources);
    // Asks for a receive buffer of nBytes on the socket nFd (SO_RCVBUF: the kernel doubles it
    // for its bookkeeping and bounds it by net.core.rmem_max). The queue a listen socket keeps
    // while its thread is held up is what this sets: at 135,000 datagrams/s of 172 bytes the
    // system's 208-KiB default holds under 2 ms. 0 asked; 0 also for nBytes 0 (nothing asked,
    // the default stays); -1 with a warning when the option is refused.
    int32_t SetRecvBuffer(int32_t nFd, int32_t nBytes);
    int32_t StartTrans(int32_t nProtocol, const char* pAddr, int32_t nAddrSize, int32_t nPort);
    int32_t CloseTrans(int32_t nProtocol, int32_t nFd);
    int32_t SendTransData(int32_t nProtocol, int32_t nFd, const char* pAddr, int32_t nAddrSize,
                          int32_t nPort, const void* pBuf, int32_t nLen);
    // SendTransData to a destination already converted; see CAdapterBase.
    int32_t SendTransDataTo(int32_t nProtocol, int32_t nFd, const struct sockaddr_in* pTo,
                            const void* pBuf, int32_t nLen)
    {
        CAdapterMuticast* pAdapterAPI = GetAdapterInterface(nProtocol);
        if (pAdapterAPI == nullptr) return NoAdapter("SendTransData", __LINE__);
        return pAdapterAPI->SendTransDataTo(nFd, pTo, pBuf, nLen);
    }

    // Waits up to 1.2 s (written into *pTimeout, a struct timeval) for readability on the
    // descriptors of pReadSet (an fd_set) up to nMaxFd. Ready count, 0 on time-out, negative on
    // error. pWriteSet and pExceptSet are not used.
    int32_t WaitForEvent(void* pReadSet, void* pWriteSet, void* pExceptSet, int32_t nMaxFd,
                         void* pTimeout);

private:
    CSocketHandle() {}
    ~CSocketHandle() {}

    // The slow path of GetInstance: creates the singleton under the creation mutex.
    static CSocketHandle* CreateInstance();
    // Every forward's answer for a protocol without an adapter: logs "pAdapterAPI is NULL" under
    // pTag and sets errno to EINVAL; -1.
    static int32_t NoAdapter(const char* pTag, int32_t nLine);

    // Written only under the creation mutex of the .cpp; read without it on the fast path.
    static std::atomic<CSocketHandle*> s_pInstance;
};

#endif
