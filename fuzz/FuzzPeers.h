// Fuzz support (internal to fuzz/): the network peers of the receive-path target, inside the
// private network namespace: multicast senders with their own loopback source addresses, and
// sinks on every loopback port a channel can relay to.
#ifndef TOLVANE_FUZZ_FUZZPEERS_H
#define TOLVANE_FUZZ_FUZZPEERS_H

#include <string>
#include <utility>
#include <vector>

class FuzzSender {
public:
    explicit FuzzSender(const char* pSrcAddr);
    ~FuzzSender();
    FuzzSender(const FuzzSender&) = delete;
    FuzzSender& operator=(const FuzzSender&) = delete;
    const std::string& Addr() const { return m_strSrc; }
    // One datagram; true when it was sent whole.
    bool Send(const char* pGroup, int nPort, const std::string& strData);

private:
    std::string m_strSrc;
    int m_nFd;
};

// Sockets bound to 127.0.0.1 on ports 200 to 220, the whole loopback-port pool.
class FuzzSinks {
public:
    FuzzSinks();
    ~FuzzSinks();
    FuzzSinks(const FuzzSinks&) = delete;
    FuzzSinks& operator=(const FuzzSinks&) = delete;
    // Every datagram waiting on any sink, as (port, bytes); never blocks.
    std::vector<std::pair<int, std::string>> Drain();

private:
    static const int kFirstPort = 200;
    static const int kPorts = 21;
    int m_anFd[kPorts];
};

// True when fd becomes readable within nTimeoutMs.
bool FuzzWaitReadable(int nFd, int nTimeoutMs);

#endif
