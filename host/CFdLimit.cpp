// Internal to tolvaned: see CFdLimit.h.
#include "CFdLimit.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>

int CFdLimit::RaiseSoftToHard(std::string* pNote)
{
    struct rlimit stLimit;
    if (getrlimit(RLIMIT_NOFILE, &stLimit) != 0) {
        *pNote = std::string("cannot read the descriptor limit: ") + strerror(errno);
        return -1;
    }
    rlim_t nWanted = stLimit.rlim_max;
    // With FD_SETSIZE at 1024, a hard limit of 4096 gives 1024 and one of 512 gives 512.
    if (nWanted == RLIM_INFINITY || nWanted > static_cast<rlim_t>(FD_SETSIZE)) {
        nWanted = FD_SETSIZE;
    }
    // A soft limit already above the cap stays too: 4096 is kept, not cut to 1024.
    if (stLimit.rlim_cur != RLIM_INFINITY && stLimit.rlim_cur >= nWanted) {
        *pNote = "descriptor limit " + std::to_string(stLimit.rlim_cur) + " kept";
        return 0;
    }
    const rlim_t nBefore = stLimit.rlim_cur;
    // Only the soft value changes; rlim_max goes back as it was read, so raising needs no
    // privilege.
    stLimit.rlim_cur = nWanted;
    if (setrlimit(RLIMIT_NOFILE, &stLimit) != 0) {
        *pNote = std::string("cannot raise the descriptor limit: ") + strerror(errno);
        return -1;
    }
    *pNote = "descriptor limit raised from " + std::to_string(nBefore) + " to " +
             std::to_string(nWanted);
    return 0;
}
