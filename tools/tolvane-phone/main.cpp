// tolvane-phone: the phone simulator (IPC id 1) for tolvaned.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CPhone.h"
#include "CPhoneOptions.h"

int main(int argc, char** argv)
{
    PhoneOptions stOptions;
    std::string strError;
    if (CPhoneOptions::Parse(argc, argv, &stOptions, &strError) != 0) {
        std::fprintf(stderr, "tolvane-phone: %s\n%s", strError.c_str(), CPhoneOptions::Usage());
        return 2;
    }
    if (stOptions.bHelp) {
        std::fputs(CPhoneOptions::Usage(), stdout);
        return 0;
    }
    // Blocked before any thread exists (the IPC service starts one), so that the signals
    // reach only the signalfd that Run polls.
    sigset_t stStopSignals;
    sigemptyset(&stStopSignals);
    sigaddset(&stStopSignals, SIGINT);
    sigaddset(&stStopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stStopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int nSignalFd = signalfd(-1, &stStopSignals, SFD_CLOEXEC);
    if (nSignalFd < 0) {
        std::perror("tolvane-phone: signalfd");
        return 1;
    }

    CPhone oPhone(stOptions, stdout);
    if (oPhone.Start(&strError) != 0) {
        std::fprintf(stderr, "tolvane-phone: %s\n", strError.c_str());
        return 1;
    }
    oPhone.Run(STDIN_FILENO, nSignalFd);
    oPhone.Shutdown();
    close(nSignalFd);
    return 0;
}
