// tolvane-bench-refrelay: the reference relay of the benchmarks (CRefRelay.h).
//   tolvane-bench-refrelay GROUP:PORT=LOOPBACKPORT [...]
// Relays until SIGTERM or SIGINT, then prints the number of datagrams relayed and exits 0.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CRefRelay.h"

namespace {

const char* const kUsage =
    "usage: tolvane-bench-refrelay GROUP:PORT=LOOPBACKPORT [...]\n"
    "Relays each channel's datagrams to 127.0.0.1:LOOPBACKPORT until SIGTERM or SIGINT.\n";

bool ParseChannel(const char* pText, bench::RefChannel* pChannel)
{
    std::string strText(pText);
    size_t nColon = strText.find(':');
    size_t nEq = strText.find('=');
    if (nColon == std::string::npos || nEq == std::string::npos || nEq < nColon) return false;
    // atoi stops at the '=', so the port needs no cutting out. Text without a leading number gives
    // 0, which the range check refuses.
    int nPort = atoi(strText.c_str() + nColon + 1);
    int nLoop = atoi(strText.c_str() + nEq + 1);
    if (nPort <= 0 || nPort > 65535 || nLoop <= 0 || nLoop > 65535) return false;
    pChannel->strGroup = strText.substr(0, nColon);
    pChannel->nPort = static_cast<uint16_t>(nPort);
    pChannel->nLoopbackPort = static_cast<uint16_t>(nLoop);
    return true;
}

}  // namespace

// Exits with 2 for a usage error, before any socket is opened, and with 1 when the signal
// descriptor or a channel cannot be opened.
int main(int argc, char** argv)
{
    std::vector<bench::RefChannel> vChannels;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        bench::RefChannel stChannel;
        if (!ParseChannel(argv[i], &stChannel)) {
            fputs(kUsage, stderr);
            return 2;
        }
        vChannels.push_back(stChannel);
    }
    if (vChannels.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    sigset_t stStop;
    sigemptyset(&stStop);
    sigaddset(&stStop, SIGTERM);
    sigaddset(&stStop, SIGINT);
    int nStopFd = -1;
    // Blocked first, or the default action would end the process before the count is printed. A
    // signal that arrives while the channels are being opened stays pending and ends Run on its
    // first pass.
    if (sigprocmask(SIG_BLOCK, &stStop, nullptr) != 0 ||
        (nStopFd = signalfd(-1, &stStop, SFD_CLOEXEC)) < 0) {
        perror("refrelay: signalfd");
        return 1;
    }
    bench::CRefRelay stRelay;
    if (stRelay.Open(vChannels) != 0) return 1;
    // Goes to stderr, so that stdout carries only the final count.
    fprintf(stderr, "refrelay: relaying %zu channels\n", vChannels.size());
    unsigned long long nRelayed = stRelay.Run(nStopFd);
    close(nStopFd);
    printf("relayed %llu\n", nRelayed);
    return 0;
}
