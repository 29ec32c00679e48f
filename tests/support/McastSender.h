// Test support: a sender of multicast datagrams with its own loopback source address, for the
// tests and fuzz targets that run inside the private network namespace of netns-run.sh (the
// whole 127/8 is local on its lo, so any 127.x address can be a sender).
#ifndef TOLVANE_TESTS_MCASTSENDER_H
#define TOLVANE_TESTS_MCASTSENDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// Sends out of pSrcAddr (IP_MULTICAST_IF, multicast loop on), so that the receiver sees
// pSrcAddr as the datagram's source. The socket is not bound: the system picks the port.
class McastSender {
public:
    explicit McastSender(const char* pSrcAddr);
    ~McastSender();
    McastSender(const McastSender&) = delete;
    McastSender& operator=(const McastSender&) = delete;

    // False when the socket or its options could not be set up; every Send then fails.
    bool IsOpen() const { return m_nFd >= 0; }
    const std::string& Addr() const { return m_strSrc; }
    // One datagram of nLen bytes to strGroup:nPort (a group, or a unicast address). True when
    // the whole datagram was sent.
    bool Send(const std::string& strGroup, int nPort, const void* pData, size_t nLen);
    bool Send(const std::string& strGroup, int nPort, const Bytes& vData)
    {
        return Send(strGroup, nPort, vData.data(), vData.size());
    }

private:
    std::string m_strSrc;
    int m_nFd;
};

#endif
