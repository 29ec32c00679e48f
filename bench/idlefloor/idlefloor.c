/* tolvane-bench-idlefloor: the floor of the daemon's idle CPU.
 *
 * Three threads that do nothing but wake in the pattern the daemon's design needs with no
 * traffic: one every 200 ms (the heartbeat that queues the base tick), one every second (the
 * message thread, on the tick on which the listen check falls due) and one every 1.2 s (the
 * listen thread's socket wait running out). The main thread waits for SIGTERM or SIGINT and
 * does not wake otherwise. What the process costs idle is what those wake-ups cost on this
 * machine, before any work.
 *
 *   tolvane-bench-idlefloor [--chained] [--nanosleep] [--sockets N]
 *
 * --chained: the one-second thread waits on a condition variable that the 200-ms thread
 *   signals on every fifth wake-up, as the heartbeat's tick wakes the message thread, instead
 *   of running out its own time-out.
 * --nanosleep: the 200-ms thread sleeps in clock_nanosleep instead of poll.
 * --sockets N: the 1.2-s wait covers N UDP sockets (unbound, never readable) besides its pipe,
 *   as the listen thread's wait covers one listen socket per channel.
 */
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int g_bChained = 0;
static int g_bNanosleep = 0;
static int g_anPipe[2] = {-1, -1}; /* never written: the descriptor every wait covers */
static pthread_mutex_t g_tMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_tCond = PTHREAD_COND_INITIALIZER;
static unsigned g_nTicks = 0; /* under g_tMutex: ticks the one-second thread has not taken */
static int g_anSocket[64];
static int g_nSockets = 0;

static void* TickThread(void* pArg)
{
    struct pollfd stFd = {g_anPipe[0], POLLIN, 0};
    const struct timespec stPause = {0, 200000000L};
    unsigned n = 0;
    (void)pArg;
    for (;;) {
        if (g_bNanosleep) {
            clock_nanosleep(CLOCK_MONOTONIC, 0, &stPause, NULL);
        } else {
            poll(&stFd, 1, 200);
        }
        if (g_bChained && ++n % 5 == 0) {
            pthread_mutex_lock(&g_tMutex);
            g_nTicks++;
            pthread_mutex_unlock(&g_tMutex);
            pthread_cond_signal(&g_tCond);
        }
    }
    return NULL;
}

static void* CheckThread(void* pArg)
{
    struct pollfd stFd = {g_anPipe[0], POLLIN, 0};
    (void)pArg;
    for (;;) {
        if (!g_bChained) {
            poll(&stFd, 1, 1000);
            continue;
        }
        pthread_mutex_lock(&g_tMutex);
        while (g_nTicks == 0) pthread_cond_wait(&g_tCond, &g_tMutex);
        g_nTicks = 0;
        pthread_mutex_unlock(&g_tMutex);
    }
    return NULL;
}

static void* WaitThread(void* pArg)
{
    int nMax = g_anPipe[0];
    int i;
    (void)pArg;
    for (i = 0; i < g_nSockets; i++) {
        if (g_anSocket[i] > nMax) nMax = g_anSocket[i];
    }
    for (;;) {
        fd_set stSet;
        struct timeval stTime = {1, 200000};
        FD_ZERO(&stSet);
        FD_SET(g_anPipe[0], &stSet);
        for (i = 0; i < g_nSockets; i++) FD_SET(g_anSocket[i], &stSet);
        select(nMax + 1, &stSet, NULL, NULL, &stTime);
    }
    return NULL;
}

int main(int argc, char** argv)
{
    int i;
    int nSig = 0;
    sigset_t tSet;
    pthread_t atThread[3];
    void* (*apfnBody[3])(void*) = {TickThread, CheckThread, WaitThread};
    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--chained") == 0) {
            g_bChained = 1;
        } else if (strcmp(argv[i], "--nanosleep") == 0) {
            g_bNanosleep = 1;
        } else if (strcmp(argv[i], "--sockets") == 0 && i + 1 < argc) {
            g_nSockets = atoi(argv[++i]);
            if (g_nSockets < 0 || g_nSockets > 64) return 2;
        } else {
            fprintf(stderr,
                    "usage: tolvane-bench-idlefloor [--chained] [--nanosleep] [--sockets N]\n"
                    "Wakes one thread every 200 ms, one every second and one every 1.2 s, doing\n"
                    "nothing, until SIGTERM or SIGINT.\n");
            return strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    sigemptyset(&tSet);
    sigaddset(&tSet, SIGTERM);
    sigaddset(&tSet, SIGINT);
    pthread_sigmask(SIG_BLOCK, &tSet, NULL);
    if (pipe(g_anPipe) != 0) return 1;
    for (i = 0; i < g_nSockets; i++) {
        g_anSocket[i] = socket(AF_INET, SOCK_DGRAM, 0);
        if (g_anSocket[i] < 0 || g_anSocket[i] >= FD_SETSIZE) return 1;
    }
    for (i = 0; i < 3; i++) {
        if (pthread_create(&atThread[i], NULL, apfnBody[i], NULL) != 0) return 1;
    }
    sigwait(&tSet, &nSig);
    return 0;
}
