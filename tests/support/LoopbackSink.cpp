// Test support: see LoopbackSink.h.
#include "LoopbackSink.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "SocketProbe.h"

namespace {

// Larger than any UDP datagram, so that nothing a test sends is cut.
const size_t kMaxDatagram = 65536;

}  // namespace

LoopbackSink::~LoopbackSink()
{
    if (m_nFd >= 0) close(m_nFd);
}

bool LoopbackSink::Open(int nPort)
{
    if (m_nFd >= 0) close(m_nFd);
    m_nFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_nFd < 0) return false;
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(static_cast<uint16_t>(nPort));
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_nFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(m_nFd);
        // Back to -1, so that the destructor or a later Open does not close this number again once
        // it may belong to another descriptor.
        m_nFd = -1;
        return false;
    }
    return true;
}

int LoopbackSink::Port() const
{
    return m_nFd < 0 ? -1 : LocalPort(m_nFd);
}

bool LoopbackSink::Recv(Bytes* pOut, int nTimeoutMs)
{
    if (m_nFd < 0) return false;
    if (!WaitReadable(m_nFd, nTimeoutMs)) return false;
    // Static to keep 64 KiB off the stack, and per thread so that sinks read on different threads
    // do not share it.
    static thread_local uint8_t aBuf[kMaxDatagram];
    // A datagram reported as readable can still be dropped before it is read; without MSG_DONTWAIT
    // the call would then block past nTimeoutMs.
    ssize_t n = recv(m_nFd, aBuf, sizeof(aBuf), MSG_DONTWAIT);
    if (n < 0) return false;
    // An empty datagram gives n == 0 and still counts as an arrival, with *pOut left empty.
    pOut->assign(aBuf, aBuf + n);
    return true;
}

bool LoopbackSink::StaysEmpty(int nMs)
{
    Bytes v;
    return !Recv(&v, nMs);
}

std::vector<Bytes> LoopbackSink::Drain()
{
    std::vector<Bytes> v;
    Bytes vOne;
    while (Recv(&vOne, 0)) v.push_back(vOne);
    return v;
}
