// Internal to the benchmarks: timestamped receiving at the relays' loopback ports.
#include "CLoadSink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "BenchClock.h"
#include "BenchPayload.h"

namespace bench {

namespace {

// Receives the relayed datagrams on one background thread and turns each into a latency sample or
// a warm-up mark. Open must come before Start, since the receive loop waits on the epoll set that
// Open fills. Run wakes for ready sockets and has Drain empty each one. Drain sorts datagrams by
// their stamp and writes the plain counters and the statistics, which other threads may read once
// Stop has joined the thread.
const int kRecvBufBytes = 16 * 1024 * 1024;
// Upper bound on one wait, so an idle receive thread sees the stop flag within about 20 ms.
const int kPollMs = 20;

}  // namespace

CLoadSink::CLoadSink(uint32_t nChannels, uint32_t nExpectedPerChannel)
    : m_nChannels(nChannels),
      m_vBufs(static_cast<size_t>(kBatch) * kDatagramMax),
      m_vCtl(static_cast<size_t>(kBatch) * kCtlSize),
      m_vChannelWarm(nChannels, 0),
      m_stStats(nChannels, nExpectedPerChannel)
{
}

CLoadSink::~CLoadSink()
{
    // The thread may still be waiting on these descriptors, so it is joined before they are
    // closed.
    Stop();
    for (int nSocket : m_vSockets) close(nSocket);
    if (m_nEpoll >= 0) close(m_nEpoll);
}

int CLoadSink::Open(const std::vector<uint16_t>& vPorts)
{
    m_nEpoll = epoll_create1(0);
    if (m_nEpoll < 0) {
        perror("sink: epoll_create1");
        return -1;
    }
    for (uint16_t nPort : vPorts) {
        int nSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (nSocket < 0) {
            perror("sink: socket");
            return -1;
        }
        // Recorded before the steps that can fail, so an early return leaves the socket to the
        // destructor.
        m_vSockets.push_back(nSocket);
        SetRecvBuffer(nSocket, kRecvBufBytes);
        if (EnableRecvStamps(nSocket) != 0) {
            perror("sink: SO_TIMESTAMPNS");
            return -1;
        }
        if (BindLoopback(nSocket, nPort) != 0) {
            fprintf(stderr, "sink: bind 127.0.0.1:%u: %s\n", nPort, strerror(errno));
            return -1;
        }
        struct epoll_event stEvent;
        memset(&stEvent, 0, sizeof(stEvent));
        stEvent.events = EPOLLIN;
        stEvent.data.fd = nSocket;
        if (epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, nSocket, &stEvent) != 0) {
            perror("sink: epoll_ctl");
            return -1;
        }
    }
    return 0;
}

void CLoadSink::Start()
{
    m_tThread = std::thread([this] { Run(); });
}

void CLoadSink::Stop()
{
    m_bStop.store(true, std::memory_order_release);
    // Reached again from the destructor after an explicit Stop; the thread is no longer joinable
    // then.
    if (m_tThread.joinable()) m_tThread.join();
}

void CLoadSink::Run()
{
    struct epoll_event aEvents[32];
    while (!m_bStop.load(std::memory_order_acquire)) {
        int nReady = epoll_wait(m_nEpoll, aEvents, 32, kPollMs);
        for (int i = 0; i < nReady; ++i) Drain(aEvents[i].data.fd);
    }
}

// Receives everything queued on one socket, kBatch datagrams per system call.
void CLoadSink::Drain(int nSocket)
{
    struct mmsghdr aMsgs[kBatch];
    struct iovec aIov[kBatch];
    for (;;) {
        memset(aMsgs, 0, sizeof(aMsgs));
        for (int i = 0; i < kBatch; ++i) {
            aIov[i].iov_base = &m_vBufs[static_cast<size_t>(i) * kDatagramMax];
            aIov[i].iov_len = kDatagramMax;
            aMsgs[i].msg_hdr.msg_iov = &aIov[i];
            aMsgs[i].msg_hdr.msg_iovlen = 1;
            aMsgs[i].msg_hdr.msg_control = &m_vCtl[static_cast<size_t>(i) * kCtlSize];
            // The kernel overwrites this length with what it used, so it is set again before every
            // call.
            aMsgs[i].msg_hdr.msg_controllen = kCtlSize;
        }
        int nGot = recvmmsg(nSocket, aMsgs, kBatch, MSG_DONTWAIT, nullptr);
        if (nGot <= 0) return;
        for (int i = 0; i < nGot; ++i) {
            int64_t nArrivalNs = ArrivalNs(&aMsgs[i].msg_hdr);
            BenchStamp stStamp;
            const unsigned char* pData = &m_vBufs[static_cast<size_t>(i) * kDatagramMax];
            if (!ReadStamp(pData, aMsgs[i].msg_len, &stStamp)) {
                ++m_nForeign;
                continue;
            }
            // The range check comes first, so a stray channel number cannot index past the table.
            if (stStamp.nChannel < m_nChannels && m_vChannelWarm[stStamp.nChannel] == 0) {
                m_vChannelWarm[stStamp.nChannel] = 1;
                m_nWarmChannels.fetch_add(1, std::memory_order_acq_rel);
            }
            if (stStamp.nFlags & kStampWarmup) {
                ++m_nWarmArrivals;
                continue;
            }
            m_stStats.Record(stStamp.nChannel, stStamp.nSeq, nArrivalNs - stStamp.nSendNs);
            m_nMeasured.fetch_add(1, std::memory_order_acq_rel);
        }
        // A short batch means the queue was emptied: with 100 waiting, the calls return 64 and
        // then 36. Later arrivals make the level-triggered epoll report the socket again.
        if (nGot < kBatch) return;
    }
}

}  // namespace bench
