// tolvane-bench-refrelay: the reference relay of the benchmarks (CRefRelay.h).
//   tolvane-bench-refrelay GROUP:PORT=LOOPBACKPORT [...]
// Relays until SIGTERM or SIGINT, then prints the number of datagrams relayed and exits 0.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "CRefRelay.h"

namespace {

volatile sig_atomic_t g_nStop = 0;

void OnSignal(int) {
    g_nStop = 1;
}

bool ParseChannel(const char* pText, bench::RefChannel* pChannel) {
    std::string strText(pText);
    size_t nColon = strText.find(':');
    size_t nEq = strText.find('=');
    if (nColon == std::string::npos || nEq == std::string::npos || nEq < nColon) return false;
    int nPort = atoi(strText.c_str() + nColon + 1);
    int nLoop = atoi(strText.c_str() + nEq + 1);
    if (nPort <= 0 || nPort > 65535 || nLoop <= 0 || nLoop > 65535) return false;
    pChannel->strGroup = strText.substr(0, nColon);
    pChannel->nPort = static_cast<uint16_t>(nPort);
    pChannel->nLoopbackPort = static_cast<uint16_t>(nLoop);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<bench::RefChannel> vChannels;
    for (int i = 1; i < argc; ++i) {
        bench::RefChannel stChannel;
        if (strcmp(argv[i], "--help") == 0 || !ParseChannel(argv[i], &stChannel)) {
            fprintf(strcmp(argv[i], "--help") == 0 ? stdout : stderr,
                    "usage: tolvane-bench-refrelay GROUP:PORT=LOOPBACKPORT [...]\n"
                    "Relays each channel's datagrams to 127.0.0.1:LOOPBACKPORT until SIGTERM.\n");
            return strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
        vChannels.push_back(stChannel);
    }
    if (vChannels.empty()) {
        fprintf(stderr, "usage: tolvane-bench-refrelay GROUP:PORT=LOOPBACKPORT [...]\n");
        return 2;
    }
    // No SA_RESTART: the signal must end the select.
    struct sigaction stAction;
    memset(&stAction, 0, sizeof(stAction));
    stAction.sa_handler = OnSignal;
    sigaction(SIGTERM, &stAction, nullptr);
    sigaction(SIGINT, &stAction, nullptr);

    bench::CRefRelay stRelay;
    if (stRelay.Open(vChannels) != 0) return 1;
    fprintf(stderr, "refrelay: relaying %zu channels\n", vChannels.size());
    unsigned long long nRelayed = stRelay.Run(&g_nStop);
    printf("relayed %llu\n", nRelayed);
    return 0;
}
