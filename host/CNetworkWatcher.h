// Internal to tolvaned: watches the kernel's link, IPv4 address and IPv4 route changes
// (rtnetlink) and tells the service when the network has changed, as the firmware's network
// service does: a configuration-changed broadcast for CFG_SECTION_NETWORK, on which the library
// opens its listen sockets again. A burst of changes (an interface rebuilt: link, addresses and
// routes in a row) gives one broadcast, sent once the kernel has been quiet for the settling
// delay.
//
// One descriptor to poll (an epoll set holding the netlink socket and the settling timer).
// Main thread only.
#ifndef TOLVANE_HOST_CNETWORKWATCHER_H
#define TOLVANE_HOST_CNETWORKWATCHER_H

#include <string>

class CNetworkWatcher {
public:
    static const int kSettleMs = 300;

    CNetworkWatcher() = default;
    ~CNetworkWatcher();
    CNetworkWatcher(const CNetworkWatcher&) = delete;
    CNetworkWatcher& operator=(const CNetworkWatcher&) = delete;

    // Starts watching. 0, or -1 with a reason in *pError.
    int Open(std::string* pError);
    // A descriptor to poll for input, or -1 when not open.
    int GetFd() const { return m_nEpollFd; }
    // Handles what is pending without blocking: a change (re)starts the settling timer. True
    // when the timer has run out, that is when the change is to be announced now.
    bool TakeEvents();
    // The announcement: MSG_CONFIG_CHANGED for CFG_SECTION_NETWORK from the configuration
    // service's IPC id. 0, or -1 when the broadcast failed (logged).
    static int Announce();

private:
    void DrainNetlink(bool* pChanged);

    int m_nEpollFd = -1;
    int m_nNetlinkFd = -1;
    int m_nTimerFd = -1;
};

#endif
