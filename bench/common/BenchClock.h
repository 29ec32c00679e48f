// Internal to the benchmarks: the clocks, pacing and receive stamps every measuring end shares.
//
// Free functions over POSIX only, so that the load generator and the building rig read time and
// kernel stamps the same way and their figures stay comparable.
#ifndef TOLVANE_BENCH_BENCHCLOCK_H
#define TOLVANE_BENCH_BENCHCLOCK_H

#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

namespace bench {

// The reading of nClock in nanoseconds.
int64_t ClockNs(clockid_t nClock);

// Sleeps until CLOCK_MONOTONIC reads nDueNs; a signal does not cut the sleep short.
void SleepUntilMonoNs(int64_t nDueNs);

// The SCM_TIMESTAMPNS of a received message, or CLOCK_REALTIME now when it carries none.
int64_t ArrivalNs(struct msghdr* pHdr);

// Asks for nBytes of receive buffer: SO_RCVBUFFORCE passes over rmem_max where we may (root of
// the namespace, CAP_NET_ADMIN); else plain SO_RCVBUF, capped by rmem_max.
void SetRecvBuffer(int nSocket, int nBytes);

// Turns on SO_TIMESTAMPNS; 0, or -1 with errno set.
int EnableRecvStamps(int nSocket);

// Binds a UDP socket to 127.0.0.1:nPort; 0, or -1 with errno set.
int BindLoopback(int nSocket, uint16_t nPort);

}  // namespace bench

#endif
