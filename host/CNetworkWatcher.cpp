/*
 * Joins the kernel's rtnetlink groups and turns bursts of change messages into single, delayed
 * announcements. Open puts the netlink socket and a one-shot timer into one epoll set, whose
 * descriptor the owner polls. When it becomes readable, TakeEvents empties the socket through
 * DrainNetlink and either restarts the timer or reports that it has run out. Sending is left to
 * the caller, who calls Announce after a true result.
 */
#include "CNetworkWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CConfigService.h"
#include "ipc_host.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

CNetworkWatcher::~CNetworkWatcher()
{
    for (int nFd : {m_nEpollFd, m_nNetlinkFd, m_nTimerFd}) {
        if (nFd >= 0) close(nFd);
    }
}

// Descriptors made before a failing step stay in the members, and the destructor closes them.
int CNetworkWatcher::Open(std::string* pError)
{
    m_nNetlinkFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    m_nTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    m_nEpollFd = epoll_create1(EPOLL_CLOEXEC);
    if (m_nNetlinkFd < 0 || m_nTimerFd < 0 || m_nEpollFd < 0) {
        if (pError != nullptr)
            *pError = std::string("cannot make the descriptors: ") + std::strerror(errno);
        return -1;
    }
    struct sockaddr_nl stAddr;
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.nl_family = AF_NETLINK;
    stAddr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(m_nNetlinkFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        if (pError != nullptr)
            *pError = std::string("cannot join the rtnetlink groups: ") + std::strerror(errno);
        return -1;
    }
    struct epoll_event stNetlink = {};
    stNetlink.events = EPOLLIN;
    stNetlink.data.fd = m_nNetlinkFd;
    struct epoll_event stTimer = {};
    stTimer.events = EPOLLIN;
    stTimer.data.fd = m_nTimerFd;
    if (epoll_ctl(m_nEpollFd, EPOLL_CTL_ADD, m_nNetlinkFd, &stNetlink) != 0 ||
        epoll_ctl(m_nEpollFd, EPOLL_CTL_ADD, m_nTimerFd, &stTimer) != 0) {
        if (pError != nullptr)
            *pError = std::string("cannot poll the descriptors: ") + std::strerror(errno);
        return -1;
    }
    return 0;
}

// Reads until recv fails, normally with EAGAIN once the queue is empty. *pChanged is set but not
// cleared here, so the caller must start it at false.
void CNetworkWatcher::DrainNetlink(bool* pChanged)
{
    // The buffer is read through nlmsghdr pointers, so it needs that type's alignment, which a
    // plain char array does not promise.
    alignas(struct nlmsghdr) char aBuf[8192];
    for (;;) {
        ssize_t n = recv(m_nNetlinkFd, aBuf, sizeof(aBuf), MSG_DONTWAIT);
        if (n < 0) {
            // ENOBUFS: the kernel dropped notifications; something changed all the same.
            if (errno == ENOBUFS) {
                *pChanged = true;
                // The overrun is reported once; messages still queued behind it have to be read
                // too, or the descriptor would stay readable.
                continue;
            }
            return;
        }
        // One datagram can carry several messages. NLMSG_NEXT lowers this count as it steps, and
        // NLMSG_OK ends the walk when no whole message is left.
        int nLen = static_cast<int>(n);
        for (struct nlmsghdr* pMsg = reinterpret_cast<struct nlmsghdr*>(aBuf); NLMSG_OK(pMsg, nLen);
             pMsg = NLMSG_NEXT(pMsg, nLen)) {
            switch (pMsg->nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK:
                case RTM_NEWADDR:
                case RTM_DELADDR:
                case RTM_NEWROUTE:
                case RTM_DELROUTE: *pChanged = true; break;
                default: break;
            }
        }
    }
}

bool CNetworkWatcher::TakeEvents()
{
    if (m_nEpollFd < 0) return false;
    bool bChanged = false;
    // The socket is read before the timer, so a change that arrives together with an expiry
    // postpones the announcement.
    DrainNetlink(&bChanged);
    if (bChanged) {
        // Every change starts the delay again: the burst is announced once it is over.
        struct itimerspec stDelay = {};
        // 300 ms gives 0 s and 300000000 ns. With changes at 0 and 200 ms the timer runs out at
        // about 500 ms. A delay of zero would disarm the timer, so kSettleMs must stay positive.
        stDelay.it_value.tv_sec = kSettleMs / 1000;
        stDelay.it_value.tv_nsec = static_cast<long>(kSettleMs % 1000) * 1000000L;
        // Setting the timer also discards an expiry not yet read. The zero interval makes it fire
        // once per arming.
        timerfd_settime(m_nTimerFd, 0, &stDelay, nullptr);
        return false;
    }
    uint64_t nExpired = 0;
    // The read consumes the expiry, so one quiet period yields true once. While the timer is still
    // running or unarmed, the non-blocking read fails and the result is false.
    return read(m_nTimerFd, &nExpired, sizeof(nExpired)) ==
               static_cast<ssize_t>(sizeof(nExpired)) &&
           nExpired > 0;
}

int CNetworkWatcher::Announce()
{
    if (ipc_broadcast_from(IPC_ID_CONFIG, MSG_CONFIG_CHANGED, CFG_SECTION_NETWORK, 0, nullptr, 0) !=
        0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Broadcast of config changed for section %d failed", __func__,
                   __LINE__, CFG_SECTION_NETWORK);
        return -1;
    }
    zu_log_info(TOLVANE_LOG_PREFIX "Network changed: broadcast config changed for section %d",
                __func__, __LINE__, CFG_SECTION_NETWORK);
    return 0;
}
