// Internal to the building rig: the paging sender.
#include "CPageSender.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "BenchClock.h"
#include "BuildingDatagram.h"

namespace building {

// Sends a page as UDP datagrams, paced round robin over its channels. Open must succeed first: it
// makes the one socket that Send uses and the destructor closes. Send runs a single counter that
// yields channel, sequence number and due time, and tallies per channel what the socket took. Stop
// reaches a running Send through an atomic flag read before each datagram.
CPageSender::~CPageSender()
{
    if (m_nSocket >= 0) close(m_nSocket);
}

int CPageSender::Open(const char* szSource, int nTtl)
{
    // Kept in the member at once, so the error returns below need no cleanup: the destructor
    // closes it.
    m_nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_nSocket < 0) {
        perror("send: socket");
        return -1;
    }
    unsigned char nTtlByte = static_cast<unsigned char>(nTtl);
    unsigned char nLoop = 0;
    if (setsockopt(m_nSocket, IPPROTO_IP, IP_MULTICAST_TTL, &nTtlByte, sizeof(nTtlByte)) != 0 ||
        setsockopt(m_nSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &nLoop, sizeof(nLoop)) != 0) {
        perror("send: setsockopt");
        return -1;
    }
    // Without a source the socket stays unbound and the kernel picks the interface by its routes.
    // With one, the zeroed port lets the kernel choose a free port.
    if (szSource != nullptr && szSource[0] != '\0') {
        sockaddr_in stSrc;
        memset(&stSrc, 0, sizeof(stSrc));
        stSrc.sin_family = AF_INET;
        if (inet_pton(AF_INET, szSource, &stSrc.sin_addr) != 1) {
            fprintf(stderr, "send: bad source address '%s'\n", szSource);
            return -1;
        }
        // The multicast interface is the one that holds the source address.
        if (bind(m_nSocket, reinterpret_cast<sockaddr*>(&stSrc), sizeof(stSrc)) != 0 ||
            setsockopt(m_nSocket, IPPROTO_IP, IP_MULTICAST_IF, &stSrc.sin_addr,
                       sizeof(stSrc.sin_addr)) != 0) {
            fprintf(stderr, "send: cannot send from %s: %s\n", szSource, strerror(errno));
            return -1;
        }
    }
    return 0;
}

PageResult CPageSender::Send(uint32_t nPage, const std::vector<sockaddr_in>& vChannels,
                             uint32_t nChannelBase, double fRate, uint32_t nCount, uint32_t nSize)
{
    PageResult stResult;
    const size_t nChannels = vChannels.size();
    stResult.vSent.assign(nChannels, 0);
    stResult.vFirstNs.assign(nChannels, 0);
    stResult.nStartNs = bench::ClockNs(CLOCK_REALTIME);
    const double fIntervalNs = 1e9 / (fRate * static_cast<double>(nChannels));
    // Widened before multiplying, as the product may pass 32 bits. With no channels it is 0, so
    // the loop and its modulo by nChannels never run.
    const uint64_t nTotal = static_cast<uint64_t>(nCount) * nChannels;
    const int64_t nStartMono = bench::ClockNs(CLOCK_MONOTONIC);
    unsigned char aBuf[kMaxDatagramSize];
    for (uint64_t k = 0; k < nTotal && !m_bStop.load(std::memory_order_relaxed); ++k) {
        // Derived from k and the start, not from the previous send, so delays do not add up. With
        // 4 channels at 50/s the interval is 5 ms, and k = 10 is channel 2, sequence number 2, due
        // at 50 ms.
        const int64_t nDue =
            nStartMono + static_cast<int64_t>(static_cast<double>(k) * fIntervalNs);
        if (bench::ClockNs(CLOCK_MONOTONIC) < nDue) bench::SleepUntilMonoNs(nDue);
        const double fLagMs = static_cast<double>(bench::ClockNs(CLOCK_MONOTONIC) - nDue) / 1e6;
        if (fLagMs > stResult.fMaxLagMs) stResult.fMaxLagMs = fLagMs;
        const size_t nChannel = static_cast<size_t>(k % nChannels);
        const uint32_t nSeq = static_cast<uint32_t>(k / nChannels);
        const int64_t nNow = bench::ClockNs(CLOCK_REALTIME);
        BuildDatagram(aBuf, nPage, nChannelBase + static_cast<uint32_t>(nChannel), nSeq, nSize,
                      nNow);
        ssize_t nSentBytes = sendto(m_nSocket, aBuf, nSize, 0,
                                    reinterpret_cast<const sockaddr*>(&vChannels[nChannel]),
                                    sizeof(vChannels[nChannel]));
        if (nSentBytes != static_cast<ssize_t>(nSize)) {
            // Its sequence number stays a hole at every sink; the rig reports send errors
            // beside the loss so that the two are not confused.
            ++stResult.nSendErrors;
            continue;
        }
        // Marks the first send that succeeded: if sequence number 0 fails, this is the time of a
        // later one.
        if (stResult.vSent[nChannel] == 0) stResult.vFirstNs[nChannel] = nNow;
        ++stResult.vSent[nChannel];
    }
    stResult.bStopped = m_bStop.load(std::memory_order_relaxed);
    stResult.nEndNs = bench::ClockNs(CLOCK_REALTIME);
    return stResult;
}

}  // namespace building
