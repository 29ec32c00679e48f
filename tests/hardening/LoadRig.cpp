#include "LoadRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "PagingPeers.h"

namespace {

const size_t kDatagramLen = 172;
const int kFirstSinkPort = 200;
const int kSinkPorts = 21;
// Half the listen loop's wait of 1.2 s: only a hole in the sending longer than the wait can let
// it time out, and what the receiver sees may lag behind the sends.
const int64_t kStallNs = 600 * 1000 * 1000;

void PutU32(uint8_t* p, uint32_t n)
{
    std::memcpy(p, &n, 4);
}

uint32_t GetU32(const uint8_t* p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return n;
}

}  // namespace

LoadRig::LoadRig(int nChannels, int nRatePerChannel)
    : m_nChannels(std::min(nChannels, kMaxChannels)),
      m_nPeriodUs(1000000 / nRatePerChannel),
      m_vRelayed(kMaxChannels)
{
    for (int i = 0; i < kMaxChannels; ++i) {
        m_abSending[i] = true;
        m_anGeneration[i] = 0;
        m_anRelayed[i] = 0;
    }
    for (int& nFd : m_anSinkFd) nFd = -1;
}

LoadRig::~LoadRig()
{
    Stop();
    for (int nFd : m_anSinkFd) {
        if (nFd >= 0) close(nFd);
    }
}

std::string LoadRig::Group(int nChannel)
{
    return "239.20.0." + std::to_string(nChannel + 1);
}
int LoadRig::Port(int nChannel)
{
    return 6100 + nChannel;
}

std::vector<std::string> LoadRig::Entries() const
{
    std::vector<std::string> v;
    for (int i = 0; i < m_nChannels; ++i) v.push_back(Group(i) + ":" + std::to_string(Port(i)));
    return v;
}

int64_t LoadRig::NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// RTP version 2, payload type 8, the low 16 bits of the sequence; then the channel and the whole
// sequence number; then bytes that depend on both.
void LoadRig::Fill(int nChannel, uint32_t nSeq, uint8_t* pOut, size_t nLen)
{
    for (size_t i = 0; i < nLen; ++i)
        pOut[i] = static_cast<uint8_t>((nChannel * 31 + nSeq * 7 + i) & 0xff);
    pOut[0] = 0x80;
    pOut[1] = 8;
    pOut[2] = static_cast<uint8_t>(nSeq >> 8);
    pOut[3] = static_cast<uint8_t>(nSeq);
    PutU32(pOut + 4, static_cast<uint32_t>(nChannel));
    PutU32(pOut + 8, nSeq);
}

bool LoadRig::Start()
{
    for (int i = 0; i < kSinkPorts; ++i) {
        if (m_anSinkFd[i] >= 0) continue;
        m_anSinkFd[i] = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        // Beyond the system's cap where the test may (root): the sink thread shares a loaded
        // machine too, and what it drops is the rig's loss (SinkDrops), not the service's.
        int nBuf = 1 << 20;
        if (setsockopt(m_anSinkFd[i], SOL_SOCKET, SO_RCVBUFFORCE, &nBuf, sizeof(nBuf)) != 0) {
            setsockopt(m_anSinkFd[i], SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof(nBuf));
        }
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

void LoadRig::Stop()
{
    m_bRun = false;
    if (m_sender.joinable()) m_sender.join();
    if (m_sink.joinable()) m_sink.join();
}

void LoadRig::SetSending(int nChannel, bool bOn)
{
    NoteEvent(nChannel);
    m_abSending[nChannel] = bOn;
}

void LoadRig::SwitchSender(int nChannel)
{
    NoteEvent(nChannel);
    ++m_anGeneration[nChannel];
}

void LoadRig::SwitchAllSenders()
{
    for (int i = 0; i < m_nChannels; ++i) SwitchSender(i);
}

void LoadRig::NoteEvent(int nChannel)
{
    NoteEventSince(nChannel, NowNs());
}

void LoadRig::NoteEventSince(int nChannel, int64_t nSinceNs)
{
    int64_t nNow = NowNs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vEvents.push_back({nChannel, nSinceNs, nNow});
}

uint64_t LoadRig::RelayedTotal() const
{
    uint64_t n = 0;
    for (int i = 0; i < m_nChannels; ++i) n += m_anRelayed[i].load();
    return n;
}

void LoadRig::SendLoop()
{
    std::vector<std::unique_ptr<McastSender>> vSenders(static_cast<size_t>(m_nChannels));
    std::vector<int> vGeneration(static_cast<size_t>(m_nChannels), -1);
    std::vector<uint32_t> vSeq(static_cast<size_t>(m_nChannels), 0);
    uint8_t aBuf[kDatagramLen];
    auto tNext = std::chrono::steady_clock::now();
    int64_t nLastRoundNs = NowNs();
    while (m_bRun) {
        // A round that comes this late means this thread was held up (a loaded machine): for
        // that long no channel had a datagram, and once the silence reaches the listen loop's
        // wait of 1.2 s the service rightly ends every call. That is an event of every channel.
        int64_t nRoundNs = NowNs();
        if (nRoundNs - nLastRoundNs > kStallNs) NoteEventSince(-1, nLastRoundNs);
        nLastRoundNs = nRoundNs;
        for (int c = 0; c < m_nChannels; ++c) {
            int nGen = m_anGeneration[c].load();
            if (nGen != vGeneration[c]) {
                // The switch takes effect here, which may be well after it was asked for.
                if (vGeneration[c] >= 0) NoteEvent(c);
                // 127.<1 + generation % 200>.<channel>.1: a new source address per generation.
                std::string strSrc =
                    "127." + std::to_string(1 + nGen % 200) + "." + std::to_string(c) + ".1";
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

void LoadRig::SinkLoop()
{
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

void LoadRig::Take(const uint8_t* pData, size_t nLen)
{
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
    int64_t nNow = NowNs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vRelayed[nChannel].push_back({nSeq, nNow});
}

std::vector<std::string> LoadRig::CheckNoLoss()
{
    std::vector<std::string> vProblems;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int c = 0; c < m_nChannels; ++c) {
        std::vector<Arrival> v = m_vRelayed[c];
        // Stable: of two arrivals of one datagram, the first stays first.
        std::stable_sort(v.begin(), v.end());
        for (size_t i = 1; i < v.size(); ++i) {
            const uint32_t nPrev = v[i - 1].nSeq;
            const uint32_t nSeq = v[i].nSeq;
            if (nSeq == nPrev) {
                vProblems.push_back("channel " + std::to_string(c) + ": datagram " +
                                    std::to_string(nSeq) + " relayed twice");
                continue;
            }
            if (nSeq == nPrev + 1) continue;
            // A gap: lost unless an event touched the channel between the send of the datagram
            // before the last one relayed and the arrival of the first one after the gap. The
            // last one relayed may itself have opened a new call (a new sender on a channel
            // that was talking: relayed, and the next ones wait for the phone's read), caused by
            // an event between its send and that of the datagram before it.
            int64_t nFrom = m_avSentAt[c][nPrev > 0 ? nPrev - 1 : 0];
            int64_t nTo = v[i].nAtNs;
            bool bExplained = false;
            for (const Event& e : m_vEvents) {
                if ((e.nChannel == c || e.nChannel < 0) && e.nToNs >= nFrom && e.nFromNs <= nTo) {
                    bExplained = true;
                    break;
                }
            }
            if (!bExplained) {
                vProblems.push_back("channel " + std::to_string(c) + ": datagrams " +
                                    std::to_string(nPrev + 1) + " to " + std::to_string(nSeq - 1) +
                                    " lost while nothing changed");
            }
        }
    }
    return vProblems;
}

namespace {

// The drops column of /proc/net/udp summed over the sockets whose local port is in
// [nFirstPort, nFirstPort + nPorts).
uint64_t UdpDrops(int nFirstPort, int nPorts)
{
    std::ifstream oUdp("/proc/net/udp");
    std::string strLine;
    std::getline(oUdp, strLine);  // the heading
    uint64_t nDrops = 0;
    while (std::getline(oUdp, strLine)) {
        std::istringstream ss(strLine);
        std::vector<std::string> vFields;
        std::string strField;
        while (ss >> strField) vFields.push_back(strField);
        if (vFields.size() < 13) continue;
        size_t nColon = vFields[1].find(':');
        if (nColon == std::string::npos) continue;
        int nPort = static_cast<int>(std::strtol(vFields[1].c_str() + nColon + 1, nullptr, 16));
        if (nPort >= nFirstPort && nPort < nFirstPort + nPorts) {
            nDrops += std::strtoull(vFields.back().c_str(), nullptr, 10);
        }
    }
    return nDrops;
}

}  // namespace

uint64_t LoadRig::ListenDrops(int nChannels)
{
    return UdpDrops(Port(0), nChannels);
}

uint64_t LoadRig::SinkDrops() const
{
    return UdpDrops(kFirstSinkPort, kSinkPorts);
}
