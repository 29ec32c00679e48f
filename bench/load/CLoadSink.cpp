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

#include "BenchPayload.h"

namespace bench {

namespace {

const int kRecvBufBytes = 16 * 1024 * 1024;
const int kPollMs = 20;

int64_t RealtimeNs()
{
    struct timespec stNow;
    clock_gettime(CLOCK_REALTIME, &stNow);
    return static_cast<int64_t>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
}

// The SCM_TIMESTAMPNS of a received message, or the current time when it has none.
int64_t ArrivalNs(struct msghdr* pHdr)
{
    for (struct cmsghdr* pCmsg = CMSG_FIRSTHDR(pHdr); pCmsg != nullptr;
         pCmsg = CMSG_NXTHDR(pHdr, pCmsg)) {
        if (pCmsg->cmsg_level == SOL_SOCKET && pCmsg->cmsg_type == SCM_TIMESTAMPNS) {
            struct timespec stTs;
            memcpy(&stTs, CMSG_DATA(pCmsg), sizeof(stTs));
            return static_cast<int64_t>(stTs.tv_sec) * 1000000000 + stTs.tv_nsec;
        }
    }
    return RealtimeNs();
}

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
        m_vSockets.push_back(nSocket);
        int nOn = 1;
        int nBuf = kRecvBufBytes;
        // SO_RCVBUFFORCE needs CAP_NET_ADMIN, which the namespace's root has; else the plain
        // option, capped by rmem_max.
        if (setsockopt(nSocket, SOL_SOCKET, SO_RCVBUFFORCE, &nBuf, sizeof(nBuf)) != 0) {
            setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof(nBuf));
        }
        if (setsockopt(nSocket, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof(nOn)) != 0) {
            perror("sink: SO_TIMESTAMPNS");
            return -1;
        }
        struct sockaddr_in stAddr;
        memset(&stAddr, 0, sizeof(stAddr));
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(nPort);
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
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
        if (nGot < kBatch) return;
    }
}

}  // namespace bench
