// Internal to the benchmarks: the clocks, pacing and receive stamps every measuring end shares.
#include "BenchClock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>

namespace bench {

// Wraps the POSIX calls for reading clocks, sleeping to a deadline, stamping arrivals and
// preparing receive sockets; no state is kept between calls. Times are nanoseconds in one int64_t.
// Sleeping uses the monotonic clock while arrival stamps are realtime, so values of the two must
// not be compared. Stamps have to be enabled on a socket before ArrivalNs can find one in its
// messages.
int64_t ClockNs(clockid_t nClock)
{
    struct timespec stNow;
    clock_gettime(nClock, &stNow);
    return static_cast<int64_t>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
}

void SleepUntilMonoNs(int64_t nDueNs)
{
    struct timespec stDue;
    stDue.tv_sec = static_cast<time_t>(nDueNs / 1000000000);
    stDue.tv_nsec = static_cast<long>(nDueNs % 1000000000);
    // clock_nanosleep returns the error itself instead of setting errno. The deadline is absolute,
    // so calling again after a signal does not lengthen the sleep, and a deadline already past
    // returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stDue, nullptr) == EINTR) {}
}

int64_t ArrivalNs(struct msghdr* pHdr)
{
    for (struct cmsghdr* pCmsg = CMSG_FIRSTHDR(pHdr); pCmsg != nullptr;
         pCmsg = CMSG_NXTHDR(pHdr, pCmsg)) {
        if (pCmsg->cmsg_level == SOL_SOCKET && pCmsg->cmsg_type == SCM_TIMESTAMPNS) {
            struct timespec stTs;
            memcpy(&stTs, CMSG_DATA(pCmsg), sizeof(stTs));
            return static_cast<int64_t>(stTs.tv_sec) * 1000000000 + stTs.tv_nsec;
        }
    }
    return ClockNs(CLOCK_REALTIME);
}

void SetRecvBuffer(int nSocket, int nBytes)
{
    if (setsockopt(nSocket, SOL_SOCKET, SO_RCVBUFFORCE, &nBytes, sizeof(nBytes)) != 0) {
        setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof(nBytes));
    }
}

int EnableRecvStamps(int nSocket)
{
    int nOn = 1;
    return setsockopt(nSocket, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof(nOn)) == 0 ? 0 : -1;
}

int BindLoopback(int nSocket, uint16_t nPort)
{
    struct sockaddr_in stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(nPort);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0 ? 0 : -1;
}

}  // namespace bench
