// Test support (internal to tests/paging): the network peers of a paging test, all inside the
// private network namespace. A sender of multicast datagrams with its own source address and a
// sink on a channel's loopback port; WaitUntil.h comes with them for the waits.
#ifndef TOLVANE_TESTS_PAGING_PAGINGPEERS_H
#define TOLVANE_TESTS_PAGING_PAGINGPEERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "WaitUntil.h"

typedef std::vector<uint8_t> Bytes;

// An RTP-looking datagram of nLen bytes (cut to nLen when shorter than the header): version 2 without padding, extension or
// contributing sources, payload type nPayload, a 16-bit sequence number, then a payload that
// depends on the sequence so that every datagram of a test is distinct.
Bytes MakeRtp(int nPayload, int nSeq, int nLen);

// Sends multicast datagrams from one loopback source address (127.0.0.x), chosen with
// IP_MULTICAST_IF, so that the receiver sees distinct senders.
class McastSender {
public:
    explicit McastSender(const char* pSrcAddr);
    ~McastSender();
    McastSender(const McastSender&) = delete;
    McastSender& operator=(const McastSender&) = delete;

    const std::string& Addr() const { return m_strSrc; }
    // One datagram to strGroup:nPort. True when the whole datagram was sent.
    bool Send(const std::string& strGroup, int nPort, const Bytes& vData);

private:
    std::string m_strSrc;
    int m_nFd;
};

// A UDP socket bound to 127.0.0.1 on a channel's loopback port: what the phone's media side
// would read.
class LoopbackSink {
public:
    LoopbackSink() : m_nFd(-1) {}
    ~LoopbackSink();
    LoopbackSink(const LoopbackSink&) = delete;
    LoopbackSink& operator=(const LoopbackSink&) = delete;

    // Binds to 127.0.0.1:nPort. True on success.
    bool Open(int nPort);
    // One datagram within nTimeoutMs into *pOut. True when one arrived.
    bool Recv(Bytes* pOut, int nTimeoutMs);
    // True when no datagram arrives within nMs (what arrived is consumed).
    bool StaysEmpty(int nMs);

private:
    int m_nFd;
};

#endif
