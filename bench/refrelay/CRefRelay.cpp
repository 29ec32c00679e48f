// Internal to the benchmarks: the reference relay's sockets and loop.
#include "CRefRelay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

const size_t kRecvBufSize = 1024;  // as the receiver: longer datagrams are cut

// Returns a bound and joined socket that the caller must close, or -1 with nothing left open.
int OpenListen(const RefChannel& stChannel)
{
    int nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (nFd < 0) return -1;
    int nOn = 1;
    struct sockaddr_in stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(stChannel.nPort);
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    struct ip_mreq stMreq;
    memset(&stMreq, 0, sizeof(stMreq));
    stMreq.imr_interface.s_addr = htonl(INADDR_ANY);
    // The order matters: SO_REUSEADDR has to be set before bind to let several sockets share the
    // port. The chain stops at the first step that fails, and inet_pton gives 0, not -1, for text
    // that is no IPv4 address, hence the test against 1.
    if (setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn)) != 0 ||
        bind(nFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        inet_pton(AF_INET, stChannel.strGroup.c_str(), &stMreq.imr_multiaddr) != 1 ||
        setsockopt(nFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &stMreq, sizeof(stMreq)) != 0) {
        close(nFd);
        return -1;
    }
    return nFd;
}

}  // namespace

CRefRelay::~CRefRelay()
{
    for (Slot& stSlot : m_vSlots) {
        if (stSlot.nListen >= 0) close(stSlot.nListen);
        if (stSlot.nRelay >= 0) close(stSlot.nRelay);
    }
}

int CRefRelay::Open(const std::vector<RefChannel>& vChannels)
{
    for (const RefChannel& stChannel : vChannels) {
        Slot stSlot;
        stSlot.nListen = OpenListen(stChannel);
        stSlot.nRelay = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        memset(&stSlot.stTo, 0, sizeof(stSlot.stTo));
        stSlot.stTo.sin_family = AF_INET;
        stSlot.stTo.sin_port = htons(stChannel.nLoopbackPort);
        stSlot.stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Stored before the check, so that the destructor also closes a slot of which only one
        // socket opened; it skips a descriptor that is still -1.
        m_vSlots.push_back(stSlot);
        // FD_SET on a descriptor of FD_SETSIZE or more writes outside the set. Relay sockets are
        // only sent on and never selected, so they need no such limit.
        if (stSlot.nListen < 0 || stSlot.nRelay < 0 || stSlot.nListen >= FD_SETSIZE) {
            fprintf(stderr, "refrelay: cannot open %s:%u: %s\n", stChannel.strGroup.c_str(),
                    stChannel.nPort, strerror(errno));
            return -1;
        }
    }
    return 0;
}

// REQUIRES: Open returned 0, since a listen descriptor of -1 must not reach FD_SET, and nStopFd is
// below FD_SETSIZE.
uint64_t CRefRelay::Run(int nStopFd)
{
    unsigned char aBuf[kRecvBufSize];
    uint64_t nRelayed = 0;
    fd_set stReadSet;
    for (;;) {
        // select overwrites the set with the ready descriptors, and Linux also changes the
        // time-out, so both are built anew for each pass.
        FD_ZERO(&stReadSet);
        FD_SET(nStopFd, &stReadSet);
        int nMaxFd = nStopFd;
        for (const Slot& stSlot : m_vSlots) {
            FD_SET(stSlot.nListen, &stReadSet);
            if (stSlot.nListen > nMaxFd) nMaxFd = stSlot.nListen;
        }
        struct timeval stTimeout = {1, 200000};
        int nReady = select(nMaxFd + 1, &stReadSet, nullptr, nullptr, &stTimeout);
        // After a time-out nothing is ready, and after an error the set is not usable; both just
        // start the next pass.
        if (nReady <= 0) continue;
        // Tested before the channels: datagrams that became ready in the same pass as the stop are
        // neither relayed nor counted.
        if (FD_ISSET(nStopFd, &stReadSet)) break;
        // One datagram per ready socket per pass, as the receiver takes them.
        for (const Slot& stSlot : m_vSlots) {
            if (!FD_ISSET(stSlot.nListen, &stReadSet)) continue;
            struct sockaddr_in stFrom;
            socklen_t nFromLen = sizeof(stFrom);
            // MSG_DONTWAIT because select may report a socket whose datagram is then discarded; a
            // blocking receive would hold up every other channel.
            ssize_t nLen = recvfrom(stSlot.nListen, aBuf, sizeof(aBuf), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&stFrom), &nFromLen);
            if (nLen <= 0) continue;
            if (sendto(stSlot.nRelay, aBuf, static_cast<size_t>(nLen), 0,
                       reinterpret_cast<const sockaddr*>(&stSlot.stTo), sizeof(stSlot.stTo)) >= 0) {
                ++nRelayed;
            }
        }
    }
    return nRelayed;
}

}  // namespace bench
