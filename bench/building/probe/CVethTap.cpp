// Internal to the building rig: the interface tap.
#include "CVethTap.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "DumpFile.h"

namespace building {

namespace {

const size_t kCtlSize = 64;

int64_t RealtimeNs() {
    struct timespec stNow;
    clock_gettime(CLOCK_REALTIME, &stNow);
    return static_cast<int64_t>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
}

int64_t PacketNs(struct msghdr* pHdr) {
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

uint16_t Be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string AddrText(uint32_t nAddrNet) {
    char aText[INET_ADDRSTRLEN] = "";
    struct in_addr stAddr;
    stAddr.s_addr = nAddrNet;
    inet_ntop(AF_INET, &stAddr, aText, sizeof(aText));
    return aText;
}

const char* RecordName(uint8_t nType) {
    switch (nType) {
        case 1: return "is_in";
        case 2: return "is_ex";
        case 3: return "to_in";
        case 4: return "to_ex";
        case 5: return "allow";
        case 6: return "block";
        case 0x16: return "v2_report";
        case 0x17: return "v2_leave";
        default: return "other";
    }
}

}  // namespace

CVethTap::CVethTap(std::string strDumpPath) : m_strDumpPath(std::move(strDumpPath)) {}

CVethTap::~CVethTap() {
    if (m_nSocket >= 0) close(m_nSocket);
}

int CVethTap::Open(const char* szDevice) {
    const unsigned int nIndex = if_nametoindex(szDevice);
    if (nIndex == 0) {
        fprintf(stderr, "tap: no interface '%s'\n", szDevice);
        return -1;
    }
    // ETH_P_ALL, not ETH_P_IP: only such sockets are shown what the interface sends.
    m_nSocket = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (m_nSocket < 0) {
        perror("tap: packet socket (needs CAP_NET_RAW)");
        return -1;
    }
    int nOn = 1;
    int nBuf = 4 * 1024 * 1024;
    setsockopt(m_nSocket, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof(nOn));
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUFFORCE, &nBuf, sizeof(nBuf)) != 0) {
        setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof(nBuf));
    }
    struct sockaddr_ll stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sll_family = AF_PACKET;
    stAddr.sll_protocol = htons(ETH_P_ALL);
    stAddr.sll_ifindex = static_cast<int>(nIndex);
    if (bind(m_nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        fprintf(stderr, "tap: cannot bind to %s: %s\n", szDevice, strerror(errno));
        return -1;
    }
    return 0;
}

int CVethTap::Run() {
    sigset_t stSet;
    sigemptyset(&stSet);
    sigaddset(&stSet, SIGTERM);
    sigaddset(&stSet, SIGINT);
    sigaddset(&stSet, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &stSet, nullptr) != 0) {
        perror("tap: sigprocmask");
        return -1;
    }
    int nSigFd = signalfd(-1, &stSet, SFD_CLOEXEC | SFD_NONBLOCK);
    if (nSigFd < 0) {
        perror("tap: signalfd");
        return -1;
    }
    struct pollfd aPoll[2] = {{m_nSocket, POLLIN, 0}, {nSigFd, POLLIN, 0}};
    printf("ready\n");
    fflush(stdout);
    unsigned char aBuf[2048];
    char aCtl[kCtlSize];
    int nResult = 0;
    bool bRun = true;
    while (bRun) {
        if (poll(aPoll, 2, -1) < 0) {
            if (errno == EINTR) continue;
            perror("tap: poll");
            nResult = -1;
            break;
        }
        // Packets before signals: what was captured before a dump request belongs in it.
        for (int nRound = 0; nRound < 4096; ++nRound) {
            struct sockaddr_ll stFrom;
            struct iovec stIov = {aBuf, sizeof(aBuf)};
            struct msghdr stHdr;
            memset(&stHdr, 0, sizeof(stHdr));
            stHdr.msg_name = &stFrom;
            stHdr.msg_namelen = sizeof(stFrom);
            stHdr.msg_iov = &stIov;
            stHdr.msg_iovlen = 1;
            stHdr.msg_control = aCtl;
            stHdr.msg_controllen = sizeof(aCtl);
            ssize_t nGot = recvmsg(m_nSocket, &stHdr, 0);
            if (nGot < 0) break;
            if (stFrom.sll_protocol != htons(ETH_P_IP)) continue;
            Take(aBuf, static_cast<size_t>(nGot), stFrom.sll_pkttype == PACKET_OUTGOING,
                 PacketNs(&stHdr));
        }
        struct signalfd_siginfo stInfo;
        while (read(nSigFd, &stInfo, sizeof(stInfo)) == static_cast<ssize_t>(sizeof(stInfo))) {
            if (stInfo.ssi_signo == SIGUSR1) {
                if (Dump() != 0) nResult = -1;
            } else {
                bRun = false;
            }
        }
    }
    if (Dump() != 0) nResult = -1;
    close(nSigFd);
    return nResult;
}

void CVethTap::Take(const unsigned char* pPacket, size_t nSize, bool bOutgoing, int64_t nNs) {
    if (nSize < 20 || (pPacket[0] >> 4) != 4) {
        ++m_nMalformed;
        return;
    }
    const size_t nHeader = static_cast<size_t>(pPacket[0] & 0x0f) * 4;
    const size_t nTotal = Be16(pPacket + 2);
    if (nHeader < 20 || nTotal < nHeader || nTotal > nSize) {
        ++m_nMalformed;
        return;
    }
    uint32_t nDst;
    memcpy(&nDst, pPacket + 16, sizeof(nDst));
    const uint8_t nProto = pPacket[9];
    if (nProto == IPPROTO_IGMP) {
        TakeIgmp(pPacket + nHeader, nTotal - nHeader, bOutgoing, nNs);
        return;
    }
    if (nProto != IPPROTO_UDP || bOutgoing || !IN_MULTICAST(ntohl(nDst))) return;
    if (nTotal - nHeader < 8) {
        ++m_nMalformed;
        return;
    }
    const uint16_t nPort = Be16(pPacket + nHeader + 2);
    GroupStats& stGroup = m_mapGroups[(static_cast<uint64_t>(nDst) << 16) | nPort];
    if (stGroup.nCount++ == 0) stGroup.nFirstNs = nNs;
    stGroup.nLastNs = nNs;
}

void CVethTap::TakeIgmp(const unsigned char* pIgmp, size_t nSize, bool bOutgoing, int64_t nNs) {
    if (nSize < 8) {
        ++m_nMalformed;
        return;
    }
    const uint8_t nType = pIgmp[0];
    if (nType == 0x11 && !bOutgoing) {
        ++m_nQueries;
        if (m_vQueryNs.size() < kEventLimit) m_vQueryNs.push_back(nNs);
        return;
    }
    if (!bOutgoing) return;
    if (nType == 0x16 || nType == 0x17) {
        ++m_nReportPackets;
        uint32_t nGroup;
        memcpy(&nGroup, pIgmp + 4, sizeof(nGroup));
        AddRecord(nNs, nType, nGroup, 0);
        return;
    }
    if (nType != 0x22) return;
    ++m_nReportPackets;
    const size_t nRecords = Be16(pIgmp + 6);
    size_t nAt = 8;
    for (size_t i = 0; i < nRecords; ++i) {
        if (nSize - nAt < 8) {
            ++m_nMalformed;
            return;
        }
        const uint8_t nRecType = pIgmp[nAt];
        const size_t nAux = static_cast<size_t>(pIgmp[nAt + 1]) * 4;
        const uint16_t nSources = Be16(pIgmp + nAt + 2);
        uint32_t nGroup;
        memcpy(&nGroup, pIgmp + nAt + 4, sizeof(nGroup));
        const size_t nRecordSize = 8 + static_cast<size_t>(nSources) * 4 + nAux;
        if (nSize - nAt < nRecordSize) {
            ++m_nMalformed;
            return;
        }
        AddRecord(nNs, nRecType, nGroup, nSources);
        nAt += nRecordSize;
    }
}

void CVethTap::AddRecord(int64_t nNs, uint8_t nType, uint32_t nGroup, uint16_t nSources) {
    if (m_vRecords.size() >= kEventLimit) {
        ++m_nDropped;
        return;
    }
    m_vRecords.push_back({nNs, nType, nGroup, nSources});
}

std::string CVethTap::DumpText() const {
    std::string strOut;
    char aLine[256];
    snprintf(aLine, sizeof(aLine),
             "{\"dump\": %llu, \"queries\": %llu, \"report_packets\": %llu, \"malformed\": %llu, "
             "\"records_dropped\": %llu, \"query_ns\": [",
             static_cast<unsigned long long>(m_nDumps), static_cast<unsigned long long>(m_nQueries),
             static_cast<unsigned long long>(m_nReportPackets),
             static_cast<unsigned long long>(m_nMalformed),
             static_cast<unsigned long long>(m_nDropped));
    strOut += aLine;
    for (size_t i = 0; i < m_vQueryNs.size(); ++i) {
        snprintf(aLine, sizeof(aLine), "%s%lld", i == 0 ? "" : ", ",
                 static_cast<long long>(m_vQueryNs[i]));
        strOut += aLine;
    }
    strOut += "], \"groups\": [";
    bool bFirst = true;
    for (const auto& stEntry : m_mapGroups) {
        snprintf(aLine, sizeof(aLine),
                 "%s{\"group\": \"%s\", \"port\": %u, \"count\": %llu, \"first_ns\": %lld, "
                 "\"last_ns\": %lld}",
                 bFirst ? "" : ", ", AddrText(static_cast<uint32_t>(stEntry.first >> 16)).c_str(),
                 static_cast<unsigned>(stEntry.first & 0xffff),
                 static_cast<unsigned long long>(stEntry.second.nCount),
                 static_cast<long long>(stEntry.second.nFirstNs),
                 static_cast<long long>(stEntry.second.nLastNs));
        strOut += aLine;
        bFirst = false;
    }
    strOut += "], \"records\": [";
    for (size_t i = 0; i < m_vRecords.size(); ++i) {
        const ReportRecord& stRec = m_vRecords[i];
        snprintf(aLine, sizeof(aLine), "%s{\"ns\": %lld, \"record\": \"%s\", \"group\": \"%s\", "
                 "\"sources\": %u}",
                 i == 0 ? "" : ", ", static_cast<long long>(stRec.nNs), RecordName(stRec.nType),
                 AddrText(stRec.nGroup).c_str(), stRec.nSources);
        strOut += aLine;
    }
    strOut += "]}\n";
    return strOut;
}

int CVethTap::Dump() {
    ++m_nDumps;
    return WriteFileWhole(m_strDumpPath, DumpText());
}

}  // namespace building
