// Internal to tolvaned: the process's descriptor limit. Each channel of the library needs a
// listen and a relay socket, and a shell's default soft limit (often 1024, in containers and
// services sometimes far less) can leave channels without one while the hard limit would allow
// them all. The library waits with select, which watches descriptors below FD_SETSIZE only, so
// a limit above that buys nothing. Main thread, before the library starts.
#ifndef TOLVANE_HOST_CFDLIMIT_H
#define TOLVANE_HOST_CFDLIMIT_H

#include <string>

class CFdLimit {
public:
    // Raises the soft RLIMIT_NOFILE to the hard limit, at most FD_SETSIZE; never lowers it.
    // 0 with what was done (or that nothing was needed) in *pNote; -1 with the failure.
    static int RaiseSoftToHard(std::string* pNote);
};

#endif
