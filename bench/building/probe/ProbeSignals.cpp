// Internal to the building rig: how the rig asks the sink and the tap to dump or to end.
#include "ProbeSignals.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>

namespace building {

int OpenControlSignals(const char* szWho)
{
    sigset_t stSet;
    sigemptyset(&stSet);
    sigaddset(&stSet, SIGTERM);
    sigaddset(&stSet, SIGINT);
    sigaddset(&stSet, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &stSet, nullptr) != 0) {
        fprintf(stderr, "%s: sigprocmask: %s\n", szWho, strerror(errno));
        return -1;
    }
    int nSigFd = signalfd(-1, &stSet, SFD_CLOEXEC | SFD_NONBLOCK);
    if (nSigFd < 0) {
        fprintf(stderr, "%s: signalfd: %s\n", szWho, strerror(errno));
        return -1;
    }
    return nSigFd;
}

}  // namespace building
