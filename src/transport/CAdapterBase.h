// Internal: the transport adapter contract. One adapter per protocol; CAdapterMuticast is the
// only one. The virtual table order is fixed: destructor, StartListen, CloseListen,
// RecvListenData, StartTrans, CloseTrans, SendTransData; SendTransDataTo, RecvListenDataFrom,
// StartListenSources and JoinListenSources come after them, in that order. Results
// are 0/descriptor/count, -1 on failure; every failure is logged by the adapter.
#ifndef TOLVANE_TRANSPORT_CADAPTERBASE_H
#define TOLVANE_TRANSPORT_CADAPTERBASE_H

#include <stdint.h>

struct sockaddr_in;

class CAdapterBase {
public:
    virtual ~CAdapterBase() {}
    // A socket receiving group pAddr on nPort, or -1 (nothing left open).
    virtual int32_t StartListen(const char* pAddr, int32_t nAddrSize, int32_t nPort) = 0;
    // Leaves the group on nFd, then closes it. 0, or -1 when nFd < 0 or the close failed.
    virtual int32_t CloseListen(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                int32_t nPort) = 0;
    // One datagram into pBuf (at most nBufSize bytes), the sender's dotted quad into pSrcAddr.
    // The datagram's length, or -1 (error, nothing waiting, or a refused size: errno EMSGSIZE).
    // Never blocks.
    virtual int32_t RecvListenData(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort,
                                   void* pBuf, int32_t nBufSize, char* pSrcAddr,
                                   int32_t nSrcAddrSize) = 0;
    // A socket for sending, or -1.
    virtual int32_t StartTrans(const char* pAddr, int32_t nAddrSize, int32_t nPort) = 0;
    virtual int32_t CloseTrans(int32_t nFd) = 0;
    // Sends nLen bytes of pBuf as one datagram to pAddr:nPort. Bytes sent, or -1.
    virtual int32_t SendTransData(int32_t nFd, const char* pAddr, int32_t nAddrSize, int32_t nPort,
                                  const void* pBuf, int32_t nLen) = 0;
    // As SendTransData, to a destination already converted (the relay path of a listen node,
    // which keeps its loopback destination as a socket address). Bytes sent, or -1. Its lines
    // are SendTransData's, under that tag.
    virtual int32_t SendTransDataTo(int32_t nFd, const struct sockaddr_in* pTo, const void* pBuf,
                                    int32_t nLen) = 0;
    // As RecvListenData, with the sender's IPv4 address (network order) into *pFromAddr instead
    // of text: the relay path compares it with the call's talker without converting anything.
    // An adapter without it refuses every receive (-1).
    virtual int32_t RecvListenDataFrom(int32_t nFd, void* pBuf, int32_t nBufSize,
                                       uint32_t* pFromAddr);
    // As StartListen, joined only to the nSources senders of aSources (network order) when
    // nSources > 0 (a source-specific join per sender), to the whole group when 0. An adapter
    // without source filters refuses (-1).
    virtual int32_t StartListenSources(const char* pAddr, int32_t nAddrSize, int32_t nPort,
                                       const uint32_t* aSources, int32_t nSources);
    // Leaves the group on listen socket nFd and joins it again as StartListenSources would. 0, or
    // -1 (the socket may then have no membership; the caller keeps or closes it).
    virtual int32_t JoinListenSources(int32_t nFd, const char* pAddr, int32_t nAddrSize,
                                      const uint32_t* aSources, int32_t nSources);
};

#endif
