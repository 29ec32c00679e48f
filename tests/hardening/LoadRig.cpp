#include "LoadRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "PagingPeers.h"

namespace {

const size_t kDatagramLen = 172;
const int kFirstSinkPort = 200;
const int kSinkPorts = 21;

void PutU32(uint8_t* p, uint32_t n) { std::memcpy(p, &n, 4); }

uint32_t GetU32(const uint8_t* p) {
    uint32_t n;
    std::memcpy(&n, p, 4);
    return n;
}

}  // namespace

LoadRig::LoadRig(int nChannels, int nRatePerChannel)
    : m_nChannels(std::min(nChannels, kMaxChannels)), m_nPeriodUs(1000000 / nRatePerChannel),
      m_vRelayedSeq(kMaxChannels) {
    for (int i = 0; i < kMaxChannels; ++i) {
        m_abSending[i] = true;
        m_anGeneration[i] = 0;
        m_anRelayed[i] = 0;
    }
    for (int& nFd : m_anSinkFd) nFd = -1;
}

LoadRig::~LoadRig() {
    Stop();
    for (int nFd : m_anSinkFd) {
        if (nFd >= 0) close(nFd);
    }
}

std::string LoadRig::Group(int nChannel) { return "239.20.0." + std::to_string(nChannel + 1); }
int LoadRig::Port(int nChannel) { return 6100 + nChannel; }

std::vector<std::string> LoadRig::Entries() const {
    std::vector<std::string> v;
    for (int i = 0; i < m_nChannels; ++i) v.push_back(Group(i) + ":" + std::to_string(Port(i)));
    return v;
}

int64_t LoadRig::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// RTP version 2, payload type 8, the low 16 bits of the sequence; then the channel and the whole
// sequence number; then bytes that depend on both.
void LoadRig::Fill(int nChannel, uint32_t nSeq, uint8_t* pOut, size_t nLen) {
    for (size_t i = 0; i < nLen; ++i) pOut[i] = static_cast<uint8_t>((nChannel * 31 + nSeq * 7 + i) & 0xff);
    pOut[0] = 0x80;
    pOut[1] = 8;
    pOut[2] = static_cast<uint8_t>(nSeq >> 8);
    pOut[3] = static_cast<uint8_t>(nSeq);
    PutU32(pOut + 4, static_cast<uint32_t>(nChannel));
    PutU32(pOut + 8, nSeq);
}

bool LoadRig::Start() {
    for (int i = 0; i < kSinkPorts; ++i) {
        if (m_anSinkFd[i] >= 0) continue;
        m_anSinkFd[i] = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        int nBuf = 1 << 20;
        setsockopt(m_anSinkFd[i], SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof(nBuf));
        struct sockaddr_in stAddr;
        std::memset(&stAddr, 0, sizeof(stAddr));
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(static_cast<uint16_t>(kFirstSinkPort + i));
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_anSinkFd[i], reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
            return false;
        }
    }
    m_bRun = true;
    m_sender = std::thread(&LoadRig::SendLoop, this);
    m_sink = std::thread(&LoadRig::SinkLoop, this);
    return true;
}

void LoadRig::Stop() {
    m_bRun = false;
    if (m_sender.joinable()) m_sender.join();
    if (m_sink.joinable()) m_sink.join();
}

void LoadRig::SetSending(int nChannel, bool bOn) {
    NoteEvent(nChannel);
    m_abSending[nChannel] = bOn;
}

void LoadRig::SwitchSender(int nChannel) {
    NoteEvent(nChannel);
    ++m_anGeneration[nChannel];
}

void LoadRig::SwitchAllSenders() {
    for (int i = 0; i < m_nChannels; ++i) SwitchSender(i);
}

void LoadRig::NoteEvent(int nChannel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vEvents.push_back({nChannel, NowNs()});
}

uint64_t LoadRig::RelayedTotal() const {
    uint64_t n = 0;
    for (int i = 0; i < m_nChannels; ++i) n += m_anRelayed[i].load();
    return n;
}

void LoadRig::SendLoop() {
    std::vector<std::unique_ptr<McastSender>> vSenders(static_cast<size_t>(m_nChannels));
    std::vector<int> vGeneration(static_cast<size_t>(m_nChannels), -1);
    std::vector<uint32_t> vSeq(static_cast<size_t>(m_nChannels), 0);
    uint8_t aBuf[kDatagramLen];
    auto tNext = std::chrono::steady_clock::now();
    while (m_bRun) {
        for (int c = 0; c < m_nChannels; ++c) {
            int nGen = m_anGeneration[c].load();
            if (nGen != vGeneration[c]) {
                // 127.<1 + generation % 200>.<channel>.1: a new source address per generation.
                std::string strSrc = "127." + std::to_string(1 + nGen % 200) + "." +
                                     std::to_string(c) + ".1";
                vSenders[c].reset(new McastSender(strSrc.c_str()));
                vGeneration[c] = nGen;
            }
            if (!m_abSending[c]) continue;
            uint32_t nSeq = vSeq[c]++;
            Fill(c, nSeq, aBuf, sizeof(aBuf));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_avSentAt[c].push_back(NowNs());
            }
            vSenders[c]->Send(Group(c), Port(c), Bytes(aBuf, aBuf + sizeof(aBuf)));
            ++m_nSent;
        }
        tNext += std::chrono::microseconds(m_nPeriodUs);
        std::this_thread::sleep_until(tNext);
    }
}

void LoadRig::SinkLoop() {
    struct pollfd aPoll[kSinkPorts];
    for (int i = 0; i < kSinkPorts; ++i) aPoll[i] = {m_anSinkFd[i], POLLIN, 0};
    uint8_t aBuf[2048];
    while (m_bRun) {
        if (poll(aPoll, kSinkPorts, 50) <= 0) continue;
        for (int i = 0; i < kSinkPorts; ++i) {
            if ((aPoll[i].revents & POLLIN) == 0) continue;
            for (;;) {
                ssize_t n = recv(m_anSinkFd[i], aBuf, sizeof(aBuf), MSG_DONTWAIT);
                if (n < 0) break;
                Take(aBuf, static_cast<size_t>(n));
            }
        }
    }
}

void LoadRig::Take(const uint8_t* pData, size_t nLen) {
    uint8_t aWant[kDatagramLen];
    if (nLen != kDatagramLen) {
        ++m_nCorrupted;
        return;
    }
    uint32_t nChannel = GetU32(pData + 4);
    uint32_t nSeq = GetU32(pData + 8);
    if (nChannel >= static_cast<uint32_t>(m_nChannels)) {
        ++m_nCorrupted;
        return;
    }
    Fill(static_cast<int>(nChannel), nSeq, aWant, sizeof(aWant));
    if (std::memcmp(aWant, pData, kDatagramLen) != 0) {
        ++m_nCorrupted;
        return;
    }
    ++m_anRelayed[nChannel];
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vRelayedSeq[nChannel].push_back(nSeq);
}

std::vector<std::string> LoadRig::CheckNoLoss() {
    std::vector<std::string> vProblems;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int c = 0; c < m_nChannels; ++c) {
        std::vector<uint32_t> v = m_vRelayedSeq[c];
        std::sort(v.begin(), v.end());
        for (size_t i = 1; i < v.size(); ++i) {
            if (v[i] == v[i - 1]) {
                vProblems.push_back("channel " + std::to_string(c) + ": datagram " +
                                    std::to_string(v[i]) + " relayed twice");
                continue;
            }
            if (v[i] == v[i - 1] + 1) continue;
            // A gap: lost unless an event touched the channel between the two sends.
            int64_t nFrom = m_avSentAt[c][v[i - 1]];
            int64_t nTo = m_avSentAt[c][v[i]];
            bool bExplained = false;
            for (const Event& e : m_vEvents) {
                if ((e.nChannel == c || e.nChannel < 0) && e.nAtNs >= nFrom && e.nAtNs <= nTo) {
                    bExplained = true;
                    break;
                }
            }
            if (!bExplained) {
                vProblems.push_back("channel " + std::to_string(c) + ": datagrams " +
                                    std::to_string(v[i - 1] + 1) + " to " + std::to_string(v[i] - 1) +
                                    " lost while nothing changed");
            }
        }
    }
    return vProblems;
}
