// tolvane-bench-phone: the smallest phone for the relay benchmarks.
//   tolvane-bench-phone --ipc-dir DIR [--timestamps]
// Registers as the phone (IPC id 1) in DIR over our IPC service and answers every
// MSG_REPORT_CONNECT with MSG_READ_CALL for its call id at once, so that the daemon relays
// from its next datagram on. It never binds a loopback port: the load generator's sink does.
// One line on stdout per report ("connect CALLID port PORT", "disconnect CALLID"); with
// --timestamps a connect line also names the record's "group:port" and both end with the
// wall-clock time the report arrived ("connect CALLID port PORT url GROUP:PORT at SEC.NSEC"),
// which the building rig compares with the sender's clock. With --storm N, every SIGUSR1 sends
// N MSG_CONFIG_CHANGED records for section 29 to the receiver as fast as its IPC queue takes
// them (a storm of network-change records from the phone's uid) and prints "storm N sent in
// SEC s". Runs until SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ipc_host.h"
#include "tolvane/tolvane.h"

namespace {

bool g_bTimestamps = false;  // set before the IPC service starts, read-only afterwards

// " at SEC.NSEC" of the wall clock now, or "" without --timestamps.
void StampText(char* pBuf, size_t nSize)
{
    pBuf[0] = '\0';
    if (!g_bTimestamps) return;
    struct timespec stNow;
    clock_gettime(CLOCK_REALTIME, &stNow);
    snprintf(pBuf, nSize, " at %lld.%09ld", static_cast<long long>(stNow.tv_sec), stNow.tv_nsec);
}

// Runs on the IPC service's delivery thread, one record at a time.
void OnRecord(IPC_MSG* pMsg, void* pCtx)
{
    (void)pCtx;
    if (pMsg == nullptr || pMsg->len < IPC_MSG_HEADER_SIZE) return;
    char aStamp[48];
    StampText(aStamp, sizeof(aStamp));
    if (pMsg->id == MSG_REPORT_CONNECT) {
        int32_t nPort = -1;
        char aUrl[CALLDATA_URL_SIZE + 1] = "?";
        if (pMsg->len >= IPC_MSG_HEADER_SIZE + CALLDATA_SIZE) {
            memcpy(&nPort, IPC_MSG_DATA(pMsg) + CALLDATA_OFF_TRANS_PORT, sizeof(nPort));
            memcpy(aUrl, IPC_MSG_DATA(pMsg) + CALLDATA_OFF_URL, CALLDATA_URL_SIZE);
            aUrl[CALLDATA_URL_SIZE] = '\0';
        }
        ipc_send_from(IPC_ID_PHONE, IPC_ID_SELF, MSG_READ_CALL, pMsg->param1, 0, nullptr, 0);
        if (g_bTimestamps) {
            printf("connect %d port %d url %s%s\n", pMsg->param1, nPort, aUrl, aStamp);
        } else {
            printf("connect %d port %d\n", pMsg->param1, nPort);
        }
        fflush(stdout);
    } else if (pMsg->id == MSG_REPORT_DISCONNECT) {
        printf("disconnect %d%s\n", pMsg->param1, aStamp);
        fflush(stdout);
    }
}

// Sends nCount network-change records; a record the full queue refuses is sent again after a
// short pause, so that all nCount reach the receiver. The seconds it took, or -1 when the
// receiver stopped taking records for 5 s.
double SendStorm(int nCount)
{
    struct timespec stStart, stNow;
    clock_gettime(CLOCK_MONOTONIC, &stStart);
    int nRefusedInARow = 0;
    for (int i = 0; i < nCount;) {
        if (ipc_send_from(IPC_ID_PHONE, IPC_ID_SELF, MSG_CONFIG_CHANGED, CFG_SECTION_NETWORK, 0,
                          nullptr, 0) == 0) {
            ++i;
            nRefusedInARow = 0;
            continue;
        }
        if (++nRefusedInARow > 100000) return -1;
        usleep(50);
    }
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    return (stNow.tv_sec - stStart.tv_sec) + (stNow.tv_nsec - stStart.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* pDir = nullptr;
    int nStorm = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--ipc-dir") == 0 && i + 1 < argc) {
            pDir = argv[++i];
        } else if (strcmp(argv[i], "--storm") == 0 && i + 1 < argc) {
            nStorm = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--timestamps") == 0) {
            g_bTimestamps = true;
        } else {
            fprintf(strcmp(argv[i], "--help") == 0 ? stdout : stderr,
                    "usage: tolvane-bench-phone [--ipc-dir DIR] [--timestamps] [--storm N]\n"
                    "Answers every MSG_REPORT_CONNECT with MSG_READ_CALL (IPC id 1).\n"
                    "  --storm N   on every SIGUSR1, send N MSG_CONFIG_CHANGED records for\n"
                    "              section 29 to the receiver\n");
            return strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    sigset_t stSet;
    sigemptyset(&stSet);
    sigaddset(&stSet, SIGTERM);
    sigaddset(&stSet, SIGINT);
    sigaddset(&stSet, SIGUSR1);
    // Blocked before the service starts its threads, so that only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stSet, nullptr);
    if (ipc_set_dir(pDir) != 0 || ipc_register(IPC_ID_PHONE, OnRecord, nullptr) != 0) {
        fprintf(stderr, "bench-phone: cannot register IPC id %d in %s\n", IPC_ID_PHONE,
                pDir != nullptr ? pDir : "the default directory");
        return 1;
    }
    printf("ready %s\n", ipc_get_dir());
    fflush(stdout);
    int nSig = 0;
    while (sigwait(&stSet, &nSig) == 0 && nSig == SIGUSR1) {
        if (nStorm <= 0) continue;
        printf("storm %d sent in %.3f s\n", nStorm, SendStorm(nStorm));
        fflush(stdout);
    }
    ipc_unregister();
    return 0;
}
