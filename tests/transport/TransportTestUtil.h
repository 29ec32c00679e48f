// Test support for the transport tests: log-line matching (LogLines.h), a multicast sender with
// its own source address, and small descriptor checks. Socket helpers need the private namespace
// of netns-run.sh (the whole 127/8 is local on its lo, so any 127.x address can be a sender).
#ifndef TOLVANE_TESTS_TRANSPORT_TRANSPORTTESTUTIL_H
#define TOLVANE_TESTS_TRANSPORT_TRANSPORTTESTUTIL_H

#include <stdint.h>

#include <string>

#include "LogLines.h"

// A UDP socket bound to strSource (port chosen by the system) that sends its multicast out of
// that address, so a receiver sees strSource as the sender.
class TestSender {
public:
    explicit TestSender(const char* pSource);
    ~TestSender();
    bool IsOpen() const { return m_nFd >= 0; }
    // Sends nLen bytes of pData to pGroup:nPort; the bytes sent, or -1.
    int Send(const char* pGroup, int nPort, const void* pData, int nLen);

private:
    int m_nFd = -1;
};

// True when nFd becomes readable within nMillis.
bool WaitReadable(int nFd, int nMillis);
// The local port nFd is bound to, or -1.
int LocalPort(int nFd);
// True when nFd is an open descriptor.
bool IsOpenFd(int nFd);
// A plain UDP socket bound to 127.0.0.1 on a system-chosen port, or -1.
int OpenLoopbackReceiver();

#endif
