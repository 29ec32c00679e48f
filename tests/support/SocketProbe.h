// Test support: small checks on a descriptor that socket tests make again and again.
#ifndef TOLVANE_TESTS_SOCKETPROBE_H
#define TOLVANE_TESTS_SOCKETPROBE_H

// True when nFd becomes readable within nMillis (0: already readable).
bool WaitReadable(int nFd, int nMillis);
// The local port nFd is bound to, or -1.
int LocalPort(int nFd);
// True when nFd is an open descriptor.
bool IsOpenFd(int nFd);

#endif
