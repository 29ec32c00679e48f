// Test support: a UDP socket bound to 127.0.0.1, what the phone's media side would read on a
// channel's loopback port. For the tests and fuzz targets inside the private network namespace.
#ifndef TOLVANE_TESTS_LOOPBACKSINK_H
#define TOLVANE_TESTS_LOOPBACKSINK_H

#include <vector>

#include "McastSender.h"

class LoopbackSink {
public:
    LoopbackSink() : m_nFd(-1) {}
    ~LoopbackSink();
    LoopbackSink(const LoopbackSink&) = delete;
    LoopbackSink& operator=(const LoopbackSink&) = delete;

    // Binds to 127.0.0.1:nPort (0: a port the system picks; see Port). A sink already open is
    // closed first. True on success.
    bool Open(int nPort);
    int Fd() const { return m_nFd; }
    // The bound port, or -1 when not open.
    int Port() const;
    // One datagram within nTimeoutMs into *pOut. True when one arrived.
    bool Recv(Bytes* pOut, int nTimeoutMs);
    // True when no datagram arrives within nMs (what arrived is consumed).
    bool StaysEmpty(int nMs);
    // Every datagram waiting now, in arrival order; never blocks.
    std::vector<Bytes> Drain();

private:
    int m_nFd;
};

#endif
