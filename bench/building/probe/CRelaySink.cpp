// Internal to the building rig: one phone's sink.
#include "CRelaySink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "BuildingDatagram.h"
#include "DumpFile.h"

namespace building {

namespace {

const int kRecvBufBytes = 4 * 1024 * 1024;
const size_t kCtlSize = 64;

int64_t RealtimeNs() {
    struct timespec stNow;
    clock_gettime(CLOCK_REALTIME, &stNow);
    return static_cast<int64_t>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
}

// The SCM_TIMESTAMPNS of a received message, or the current time when it has none.
int64_t ArrivalNs(struct msghdr* pHdr) {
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

uint64_t KeyOf(uint32_t nPage, uint32_t nChannel) {
    return (static_cast<uint64_t>(nPage) << 32) | nChannel;
}

}  // namespace

CRelaySink::CRelaySink(std::string strDumpPath) : m_strDumpPath(std::move(strDumpPath)) {}

CRelaySink::~CRelaySink() {
    for (int nSocket : m_vSockets) close(nSocket);
}

int CRelaySink::Open(const std::vector<uint16_t>& vPorts) {
    if (vPorts.size() > 32) {
        fprintf(stderr, "sink: at most 32 ports\n");
        return -1;
    }
    for (uint16_t nPort : vPorts) {
        int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (nSocket < 0) {
            perror("sink: socket");
            return -1;
        }
        m_vSockets.push_back(nSocket);
        int nOn = 1;
        int nBuf = kRecvBufBytes;
        setsockopt(nSocket, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof(nOn));
        // SO_RCVBUFFORCE passes over rmem_max where we may (root); SO_RCVBUF is the fallback.
        if (setsockopt(nSocket, SOL_SOCKET, SO_RCVBUFFORCE, &nBuf, sizeof(nBuf)) != 0) {
            setsockopt(nSocket, SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof(nBuf));
        }
        sockaddr_in stAddr;
        memset(&stAddr, 0, sizeof(stAddr));
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(nPort);
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
            fprintf(stderr, "sink: cannot bind 127.0.0.1:%u: %s\n", nPort, strerror(errno));
            return -1;
        }
    }
    m_vPorts = vPorts;
    return 0;
}

int CRelaySink::Run() {
    sigset_t stSet;
    sigemptyset(&stSet);
    sigaddset(&stSet, SIGTERM);
    sigaddset(&stSet, SIGINT);
    sigaddset(&stSet, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &stSet, nullptr) != 0) {
        perror("sink: sigprocmask");
        return -1;
    }
    int nSigFd = signalfd(-1, &stSet, SFD_CLOEXEC | SFD_NONBLOCK);
    if (nSigFd < 0) {
        perror("sink: signalfd");
        return -1;
    }
    std::vector<struct pollfd> vPoll(m_vSockets.size() + 1);
    for (size_t i = 0; i < m_vSockets.size(); ++i) vPoll[i] = {m_vSockets[i], POLLIN, 0};
    vPoll.back() = {nSigFd, POLLIN, 0};
    printf("ready\n");
    fflush(stdout);
    int nResult = 0;
    bool bRun = true;
    while (bRun) {
        int nReady = poll(vPoll.data(), vPoll.size(), -1);
        if (nReady < 0) {
            if (errno == EINTR) continue;
            perror("sink: poll");
            nResult = -1;
            break;
        }
        for (size_t i = 0; i < m_vSockets.size(); ++i) {
            if ((vPoll[i].revents & POLLIN) != 0) Drain(i);
        }
        if ((vPoll.back().revents & POLLIN) == 0) continue;
        struct signalfd_siginfo stInfo;
        while (read(nSigFd, &stInfo, sizeof(stInfo)) == static_cast<ssize_t>(sizeof(stInfo))) {
            if (stInfo.ssi_signo == SIGUSR1) {
                // Whatever is queued was relayed before the request: count it first.
                for (size_t j = 0; j < m_vSockets.size(); ++j) Drain(j);
                if (Dump() != 0) nResult = -1;
            } else {
                bRun = false;
            }
        }
    }
    for (size_t j = 0; j < m_vSockets.size(); ++j) Drain(j);
    if (Dump() != 0) nResult = -1;
    close(nSigFd);
    return nResult;
}

void CRelaySink::Drain(size_t nPortIndex) {
    unsigned char aBuf[2048];
    char aCtl[kCtlSize];
    // Bounded, so that one busy port cannot starve the signals and the other ports.
    for (int nRound = 0; nRound < 256; ++nRound) {
        struct iovec stIov = {aBuf, sizeof(aBuf)};
        struct msghdr stHdr;
        memset(&stHdr, 0, sizeof(stHdr));
        stHdr.msg_iov = &stIov;
        stHdr.msg_iovlen = 1;
        stHdr.msg_control = aCtl;
        stHdr.msg_controllen = sizeof(aCtl);
        ssize_t nGot = recvmsg(m_vSockets[nPortIndex], &stHdr, MSG_TRUNC);
        if (nGot < 0) return;
        // MSG_TRUNC reports the datagram's real length: a datagram larger than the buffer
        // is altered (no page datagram is that large), never silently cut to size.
        Count(aBuf, static_cast<size_t>(nGot), nPortIndex, ArrivalNs(&stHdr));
    }
}

void CRelaySink::Count(const unsigned char* pBuf, size_t nSize, size_t nPortIndex,
                       int64_t nArrivalNs) {
    PageStamp stStamp;
    // The buffer holds the first bytes of a datagram too large for it: enough for the stamp.
    if (!ReadStamp(pBuf, std::min(nSize, kMaxDatagramSize), &stStamp)) {
        ++m_nForeign;
        return;
    }
    if (nSize > kMaxDatagramSize || !IsIntact(pBuf, nSize, stStamp)) {
        ++m_nAltered;
        const uint64_t nKey = KeyOf(stStamp.nPage, stStamp.nChannel);
        if (m_mapAltered.size() < kKeyLimit || m_mapAltered.count(nKey) != 0) ++m_mapAltered[nKey];
        return;
    }
    const uint64_t nKey = KeyOf(stStamp.nPage, stStamp.nChannel);
    auto it = m_mapKeys.find(nKey);
    if (it == m_mapKeys.end()) {
        if (m_mapKeys.size() >= kKeyLimit) {
            ++m_nKeyOverflow;
            return;
        }
        it = m_mapKeys.emplace(nKey, KeyStats()).first;
        it->second.nPage = stStamp.nPage;
        it->second.nChannel = stStamp.nChannel;
        it->second.nFirstSeq = stStamp.nSeq;
        it->second.nFirstNs = nArrivalNs;
    }
    KeyStats& stKey = it->second;
    ++stKey.nReceived;
    stKey.nLastNs = nArrivalNs;
    stKey.nPortMask |= 1u << nPortIndex;
    if (stStamp.nSeq >= kSeqLimit) {
        ++stKey.nOutOfRange;
        return;
    }
    if (stKey.vSeen.size() <= stStamp.nSeq) {
        stKey.vSeen.resize(std::max<size_t>(stStamp.nSeq + 1, stKey.vSeen.size() * 2), 0);
    }
    if (stKey.vSeen[stStamp.nSeq] != 0) {
        ++stKey.nDuplicates;
        return;
    }
    stKey.vSeen[stStamp.nSeq] = 1;
    if (stStamp.nSeq < stKey.nMinSeq) stKey.nMinSeq = stStamp.nSeq;
    if (stStamp.nSeq > stKey.nMaxSeq) stKey.nMaxSeq = stStamp.nSeq;
}

std::string CRelaySink::DumpText() const {
    std::string strOut;
    char aLine[512];
    snprintf(aLine, sizeof(aLine),
             "{\"dump\": %llu, \"altered\": %llu, \"foreign\": %llu, \"key_overflow\": %llu, "
             "\"keys\": [",
             static_cast<unsigned long long>(m_nDumps), static_cast<unsigned long long>(m_nAltered),
             static_cast<unsigned long long>(m_nForeign),
             static_cast<unsigned long long>(m_nKeyOverflow));
    strOut += aLine;
    bool bFirst = true;
    for (const auto& stEntry : m_mapKeys) {
        const KeyStats& stKey = stEntry.second;
        // Sequence numbers missing between the lowest and the highest seen, as runs.
        uint64_t nMissing = 0, nHoles = 0, nMaxHole = 0, nRun = 0;
        uint32_t nMaxHoleAfter = 0;
        uint64_t nUnique = 0;
        for (uint32_t s = stKey.nMinSeq; stKey.nMinSeq != UINT32_MAX && s <= stKey.nMaxSeq; ++s) {
            if (stKey.vSeen[s] != 0) {
                ++nUnique;
                nRun = 0;
                continue;
            }
            ++nMissing;
            if (nRun++ == 0) ++nHoles;
            if (nRun > nMaxHole) {
                nMaxHole = nRun;
                nMaxHoleAfter = s - static_cast<uint32_t>(nRun);
            }
        }
        auto itAltered = m_mapAltered.find(stEntry.first);
        snprintf(aLine, sizeof(aLine),
                 "%s{\"page\": %u, \"channel\": %u, \"received\": %llu, \"unique\": %llu, "
                 "\"duplicates\": %llu, \"out_of_range\": %llu, \"altered\": %llu, "
                 "\"first_seq\": %u, \"min_seq\": %u, \"max_seq\": %u, \"missing\": %llu, "
                 "\"holes\": %llu, \"max_hole\": %llu, \"max_hole_after\": %u, "
                 "\"first_ns\": %lld, \"last_ns\": %lld, \"ports\": [",
                 bFirst ? "" : ", ", stKey.nPage, stKey.nChannel,
                 static_cast<unsigned long long>(stKey.nReceived),
                 static_cast<unsigned long long>(nUnique),
                 static_cast<unsigned long long>(stKey.nDuplicates),
                 static_cast<unsigned long long>(stKey.nOutOfRange),
                 static_cast<unsigned long long>(
                     itAltered == m_mapAltered.end() ? 0 : itAltered->second),
                 stKey.nFirstSeq, stKey.nMinSeq == UINT32_MAX ? 0 : stKey.nMinSeq,
                 stKey.nMaxSeq, static_cast<unsigned long long>(nMissing),
                 static_cast<unsigned long long>(nHoles), static_cast<unsigned long long>(nMaxHole),
                 nMaxHoleAfter, static_cast<long long>(stKey.nFirstNs),
                 static_cast<long long>(stKey.nLastNs));
        strOut += aLine;
        bool bFirstPort = true;
        for (size_t i = 0; i < m_vPorts.size(); ++i) {
            if ((stKey.nPortMask & (1u << i)) == 0) continue;
            snprintf(aLine, sizeof(aLine), "%s%u", bFirstPort ? "" : ", ", m_vPorts[i]);
            strOut += aLine;
            bFirstPort = false;
        }
        strOut += "]}";
        bFirst = false;
    }
    strOut += "]}\n";
    return strOut;
}

int CRelaySink::Dump() {
    ++m_nDumps;
    return WriteFileWhole(m_strDumpPath, DumpText());
}

}  // namespace building
