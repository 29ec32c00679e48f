// Internal to the building rig: the paging sender, one page on one or more channels.
//
// Sends BuildingDatagram datagrams round robin over its channels, evenly spread in time: with
// C channels at R datagrams/s each, datagram k (channel k mod C, sequence number k div C) is
// due at k / (R * C) seconds after the start, against the monotonic clock. Spreading the
// channels keeps the burst that the switch fans out to every phone at one datagram; a sender
// that falls behind sends what is due at once. Single-threaded; Stop may be called from a
// signal handler (it only sets a flag).
#ifndef TOLVANE_BENCH_CPAGESENDER_H
#define TOLVANE_BENCH_CPAGESENDER_H

#include <netinet/in.h>
#include <stdint.h>

#include <atomic>
#include <vector>

namespace building {

struct PageResult {
    std::vector<uint32_t> vSent;    // datagrams sent per channel
    std::vector<int64_t> vFirstNs;  // CLOCK_REALTIME of each channel's first send, 0 if none
    uint64_t nSendErrors = 0;
    int64_t nStartNs = 0;  // CLOCK_REALTIME at the start and the end of the page
    int64_t nEndNs = 0;
    double fMaxLagMs = 0.0;  // the latest a datagram left after it was due
    bool bStopped = false;   // ended early by Stop
};

class CPageSender {
public:
    CPageSender() = default;
    ~CPageSender();
    CPageSender(const CPageSender&) = delete;
    CPageSender& operator=(const CPageSender&) = delete;

    // Opens one UDP socket: TTL nTtl, no multicast loop, bound to szSource when it is not
    // empty (the sender's own address, which picks the interface). 0, or -1 with a message
    // on stderr.
    int Open(const char* szSource, int nTtl);
    // Sends page nPage: nCount datagrams of nSize bytes on every channel at fRate per channel.
    // The stamps number the channels from nChannelBase, so that several senders can share
    // one page, each with a part of its channels.
    // REQUIRES: Open returned 0; kMinDatagramSize <= nSize <= kMaxDatagramSize.
    PageResult Send(uint32_t nPage, const std::vector<sockaddr_in>& vChannels,
                    uint32_t nChannelBase, double fRate, uint32_t nCount, uint32_t nSize);
    void Stop() { m_bStop.store(true, std::memory_order_relaxed); }

private:
    int m_nSocket = -1;
    std::atomic<bool> m_bStop{false};
};

}  // namespace building

#endif
