// Internal to the benchmarks: the sink of the load generator, where the relays deliver.
//
// Binds one UDP socket per loopback port on 127.0.0.1 (large forced receive buffers, so that
// the sink is never where datagrams are lost) with kernel receive timestamps, and receives on
// its own thread. Each arrival's latency is the kernel's receive time minus the send time in
// its stamp; both are CLOCK_REALTIME of this machine. Warm-up arrivals only mark their
// channel as relaying; measured arrivals go to the CLatencyStats.
//
// Threads: Start runs the receive thread; WarmChannels and Measured may be read from any
// thread meanwhile; Stats only after Stop has joined the thread.
#ifndef TOLVANE_BENCH_CLOADSINK_H
#define TOLVANE_BENCH_CLOADSINK_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CLatencyStats.h"

namespace bench {

class CLoadSink {
public:
    CLoadSink(uint32_t nChannels, uint32_t nExpectedPerChannel);
    ~CLoadSink();
    CLoadSink(const CLoadSink&) = delete;
    CLoadSink& operator=(const CLoadSink&) = delete;

    // Binds 127.0.0.1 on every port. 0, or -1 with a message on stderr.
    int Open(const std::vector<uint16_t>& vPorts);
    void Start();
    void Stop();

    // Channels that have delivered at least one datagram (warm-up or measured).
    uint32_t WarmChannels() const { return m_nWarmChannels.load(std::memory_order_acquire); }
    // Measured arrivals so far, duplicates included.
    uint64_t Measured() const { return m_nMeasured.load(std::memory_order_acquire); }
    uint64_t Foreign() const { return m_nForeign; }
    // Warm-up arrivals; read after Stop.
    uint64_t WarmArrivals() const { return m_nWarmArrivals; }

    CLatencyStats& Stats() { return m_stStats; }

private:
    void Run();
    void Drain(int nSocket);

    static const int kBatch = 64;  // datagrams per recvmmsg
    static const size_t kDatagramMax = 2048;
    static const size_t kCtlSize = 64;  // room for one SCM_TIMESTAMPNS

    uint32_t m_nChannels;
    std::vector<unsigned char> m_vBufs;  // kBatch receive buffers; receive thread only
    std::vector<char> m_vCtl;            // kBatch control buffers; receive thread only
    std::vector<int> m_vSockets;
    int m_nEpoll = -1;
    std::thread m_tThread;
    std::atomic<bool> m_bStop{false};
    std::vector<uint8_t> m_vChannelWarm;  // receive thread only
    std::atomic<uint32_t> m_nWarmChannels{0};
    std::atomic<uint64_t> m_nMeasured{0};
    uint64_t m_nForeign = 0;       // datagrams without a stamp; receive thread only
    uint64_t m_nWarmArrivals = 0;  // receive thread only
    CLatencyStats m_stStats;       // receive thread only, until Stop
};

}  // namespace bench

#endif
