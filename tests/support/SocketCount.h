// Test support: counts this process's open sockets, so that a test or a fuzz target can show
// that an operation leaves no descriptor behind.
#ifndef TOLVANE_TESTS_SOCKETCOUNT_H
#define TOLVANE_TESTS_SOCKETCOUNT_H

// The number of open descriptors of this process that are sockets, or -1 when /proc/self/fd
// cannot be read.
int CountOpenSockets();

#endif
