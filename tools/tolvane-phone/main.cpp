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
    PhoneOptions options;
    std::string strError;
    if (CPhoneOptions::Parse(argc, argv, &options, &strError) != 0) {
        std::fprintf(stderr, "tolvane-phone: %s\n%s", strError.c_str(), CPhoneOptions::Usage());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(CPhoneOptions::Usage(), stdout);
        return 0;
    }
    // Blocked before any thread exists (the IPC service starts one), so that the signals
    // reach only the signalfd that Run polls.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int nSignalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (nSignalFd < 0) {
        std::perror("tolvane-phone: signalfd");
        return 1;
    }

    CPhone phone(options, stdout);
    if (phone.Start(&strError) != 0) {
        std::fprintf(stderr, "tolvane-phone: %s\n", strError.c_str());
        return 1;
    }
    phone.Run(STDIN_FILENO, nSignalFd);
    phone.Shutdown();
    close(nSignalFd);
    return 0;
}
