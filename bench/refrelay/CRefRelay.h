// Internal to the benchmarks: the reference relay, the floor for the receiver's design.
//
// The least a relay built like ours has to do: one UDP socket per channel bound to the
// channel's port and joined to its group (SO_REUSEADDR, default interface, as our adapter
// opens them), one relay socket per channel, and a loop of select over every listen socket
// (1.2 s time-out) followed by one receive and one send to 127.0.0.1 on the channel's
// loopback port for each ready socket. No model, no locks, no per-datagram conversions.
// Single-threaded. The stop signal is read from a descriptor in the same select rather than
// by a handler, so that nothing runs asynchronously (also under ThreadSanitizer, which defers
// handlers until the next intercepted call).
#ifndef TOLVANE_BENCH_CREFRELAY_H
#define TOLVANE_BENCH_CREFRELAY_H

#include <netinet/in.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace bench {

struct RefChannel {
    std::string strGroup;
    uint16_t nPort = 0;
    uint16_t nLoopbackPort = 0;
};

class CRefRelay {
public:
    CRefRelay() = default;
    ~CRefRelay();
    CRefRelay(const CRefRelay&) = delete;
    CRefRelay& operator=(const CRefRelay&) = delete;

    // Opens and joins every channel. 0, or -1 with a message on stderr.
    int Open(const std::vector<RefChannel>& vChannels);
    // Relays until nStopFd (a signalfd, waited on in the same select) becomes readable.
    // Returns the number of datagrams relayed.
    uint64_t Run(int nStopFd);

private:
    struct Slot {
        int nListen = -1;
        int nRelay = -1;
        sockaddr_in stTo;  // 127.0.0.1 and the loopback port
    };
    std::vector<Slot> m_vSlots;
};

}  // namespace bench

#endif
