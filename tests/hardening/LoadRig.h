// Test support (internal to tests/hardening): paging load for the stop-under-load and soak
// tests. N channels (groups 239.20.0.1 up, ports 6100 up), one sender per channel at a fixed
// rate from its own loopback source address, and sinks on every loopback port of the pool
// (200 to 220) that check each relayed datagram byte for byte.
//
// Every datagram is computable from its channel and sequence number (both written into it), so
// the sinks verify what arrives without keeping what was sent, and the loss check knows which
// datagrams of a channel fell between two that were relayed. Events (reloads, phone commands,
// sender changes) are noted with the span of time in which they may take effect: from the
// moment the test asks for them until it knows they are done (a phone command is done once the
// service has dispatched it, which on a loaded machine can be long after it was sent). A gap
// between two relayed datagrams a and b is a loss only when no event touched that channel
// between the send of a and the arrival of b: the datagrams in between were handled by the
// receiver within that window, after a and before b, so whatever dropped them happened there.
//
// Threads: Start runs a sender thread and a sink thread; every other member may be called from
// the test thread while they run.
#ifndef TOLVANE_TESTS_HARDENING_LOADRIG_H
#define TOLVANE_TESTS_HARDENING_LOADRIG_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoadRig {
public:
    static constexpr int kMaxChannels = 20;

    LoadRig(int nChannels, int nRatePerChannel);
    ~LoadRig();
    LoadRig(const LoadRig&) = delete;
    LoadRig& operator=(const LoadRig&) = delete;

    int Channels() const { return m_nChannels; }
    static std::string Group(int nChannel);
    static int Port(int nChannel);
    // "group:port" of every channel, for the configuration.
    std::vector<std::string> Entries() const;

    // Starts the senders and sinks. False when a sink port cannot be bound.
    bool Start();
    void Stop();

    // A channel's sender stops, starts again, or is replaced by one with a new source address.
    // Each is an event of that channel.
    void SetSending(int nChannel, bool bOn);
    void SwitchSender(int nChannel);
    void SwitchAllSenders();
    // An event of one channel, or of every channel with -1, happening now.
    void NoteEvent(int nChannel);
    // An event that may have taken effect at any time from nSinceNs (a Now() taken before it
    // was asked for) until now.
    void NoteEventSince(int nChannel, int64_t nSinceNs);
    static int64_t Now() { return NowNs(); }

    uint64_t Sent() const { return m_nSent.load(); }
    uint64_t Relayed(int nChannel) const { return m_anRelayed[nChannel].load(); }
    uint64_t RelayedTotal() const;
    // Datagrams that reached a sink but are not exactly a datagram that was sent.
    uint64_t Corrupted() const { return m_nCorrupted.load(); }
    // After Stop: one line for every datagram lost while its channel was untouched by any
    // event, and for every datagram relayed twice. Empty when there is none.
    std::vector<std::string> CheckNoLoss();
    // Datagrams the kernel dropped because a receive buffer was full (the drops column of
    // /proc/net/udp): at the service's listen sockets, and at the rig's own sinks. A drop at a
    // sink is the rig's own loss, not the service's.
    static uint64_t ListenDrops(int nChannels);
    uint64_t SinkDrops() const;

private:
    struct Event {
        int nChannel;
        int64_t nFromNs;
        int64_t nToNs;
    };
    struct Arrival {
        uint32_t nSeq;
        int64_t nAtNs;
        bool operator<(const Arrival& o) const { return nSeq < o.nSeq; }
    };
    static int64_t NowNs();
    static void Fill(int nChannel, uint32_t nSeq, uint8_t* pOut, size_t nLen);
    void SendLoop();
    void SinkLoop();
    void Take(const uint8_t* pData, size_t nLen);

    const int m_nChannels;
    const int m_nPeriodUs;
    std::atomic<bool> m_bRun{false};
    std::thread m_sender;
    std::thread m_sink;
    std::atomic<bool> m_abSending[kMaxChannels];
    std::atomic<int> m_anGeneration[kMaxChannels];  // raised to switch the sender
    std::atomic<uint64_t> m_anRelayed[kMaxChannels];
    std::atomic<uint64_t> m_nSent{0};
    std::atomic<uint64_t> m_nCorrupted{0};
    int m_anSinkFd[21];

    std::mutex m_mutex;                             // guards the three below
    std::vector<int64_t> m_avSentAt[kMaxChannels];  // by sequence number
    std::vector<std::vector<Arrival>> m_vRelayed;   // per channel, in arrival order
    std::vector<Event> m_vEvents;
};

#endif
