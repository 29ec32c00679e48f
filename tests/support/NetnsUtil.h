// Test support: checks that a socket test runs inside the private network namespace that
// netns-run.sh made.
#ifndef TOLVANE_TESTS_NETNSUTIL_H
#define TOLVANE_TESTS_NETNSUTIL_H

// True when TOLVANE_IN_NETNS=1 is set and the namespace has no interface but lo.
bool NetnsIsPrivate();

#endif
