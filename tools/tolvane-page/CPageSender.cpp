#include "CPageSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "CFrameEncoder.h"
#include "CPageSource.h"
#include "CRtpPacketizer.h"

namespace {

const long FRAME_NS = 20L * 1000 * 1000;
// Further behind than this, the schedule restarts from now instead of sending a burst.
const long MAX_LATE_NS = 200L * 1000 * 1000;

int Fail(std::string* pError, const std::string& str)
{
    if (pError != nullptr) *pError = str + ": " + std::strerror(errno);
    return -1;
}

void AddNs(struct timespec* pTs, long nNs)
{
    pTs->tv_nsec += nNs;
    while (pTs->tv_nsec >= 1000000000L) {
        pTs->tv_nsec -= 1000000000L;
        ++pTs->tv_sec;
    }
}

long DiffNs(const struct timespec& a, const struct timespec& b)
{
    return (a.tv_sec - b.tv_sec) * 1000000000L + (a.tv_nsec - b.tv_nsec);
}

}  // namespace

CPageSender::~CPageSender()
{
    if (m_nSocket >= 0) close(m_nSocket);
}

int CPageSender::Open(const PageOptions& options, std::string* pError)
{
    if (m_nSocket >= 0) {
        if (pError != nullptr) *pError = "already open";
        return -1;
    }
    struct in_addr dest;
    if (inet_pton(AF_INET, options.strGroup.c_str(), &dest) != 1) {
        if (pError != nullptr) *pError = "not an IPv4 address: " + options.strGroup;
        return -1;
    }
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0) return Fail(pError, "socket");
    const unsigned char cTtl = static_cast<unsigned char>(options.nTtl);
    const unsigned char cLoop = 1;  // receivers on this host (the phone's own daemon) hear it too
    if (setsockopt(nSocket, IPPROTO_IP, IP_MULTICAST_TTL, &cTtl, sizeof(cTtl)) != 0 ||
        setsockopt(nSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &cLoop, sizeof(cLoop)) != 0) {
        Fail(pError, "setsockopt");
        close(nSocket);
        return -1;
    }
    if (!options.strSource.empty()) {
        struct in_addr source;
        if (inet_pton(AF_INET, options.strSource.c_str(), &source) != 1) {
            if (pError != nullptr) *pError = "not an IPv4 address: " + options.strSource;
            close(nSocket);
            return -1;
        }
        struct sockaddr_in local;
        std::memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        local.sin_addr = source;
        if (setsockopt(nSocket, IPPROTO_IP, IP_MULTICAST_IF, &source, sizeof(source)) != 0 ||
            bind(nSocket, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
            Fail(pError, "source address " + options.strSource);
            close(nSocket);
            return -1;
        }
    }
    m_nSocket = nSocket;
    m_nDestAddr = dest.s_addr;
    m_nDestPort = options.nPort;
    m_dLoss = options.dLossPercent / 100.0;
    m_nJitterNs = options.nJitterMs * 1000L * 1000L;
    m_random.seed(options.bSeedGiven ? options.nSeed : std::random_device()());
    std::string strWhy;
    if (!options.strSrtpKey.empty() &&
        m_srtp.Open(options.strSrtpKey, options.bSrtpShortTag, &strWhy) != 0) {
        if (pError != nullptr) *pError = strWhy;
        return -1;
    }
    return 0;
}

int CPageSender::Run(CPageSource* pSource, CFrameEncoder* pEncoder, CRtpPacketizer* pPacketizer,
                     const volatile sig_atomic_t* pStop, PageStats* pStats)
{
    if (m_nSocket < 0 || pSource == nullptr || pEncoder == nullptr || pPacketizer == nullptr ||
        pStats == nullptr || pEncoder->GetFrameSamples() != pSource->GetFrameSamples())
        return -1;
    struct sockaddr_in dest;
    std::memset(&dest, 0, sizeof(dest));
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = m_nDestAddr;
    dest.sin_port = htons(static_cast<uint16_t>(m_nDestPort));

    const uint32_t nTicks = static_cast<uint32_t>(CCodec::TicksPerFrame(pEncoder->GetCodec()));
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<long> delay(0, m_nJitterNs);
    int16_t samples[CPageSource::MAX_FRAME_SAMPLES];
    uint8_t payload[CFrameEncoder::MAX_PAYLOAD];
    uint8_t packet[CFrameEncoder::MAX_PAYLOAD + 64 + CPageSrtp::kMaxTrailer];
    struct timespec start, due, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    due = start;
    while ((pStop == nullptr || *pStop == 0) && pSource->NextFrame(samples) == 0) {
        const int nPayload = pEncoder->Encode(samples, payload, sizeof(payload));
        if (nPayload < 0) return -1;
        int nLen = pPacketizer->BuildPayload(payload, nPayload, nTicks, packet,
                                             sizeof(packet) - CPageSrtp::kMaxTrailer);
        if (nLen < 0) return -1;
        if (m_srtp.IsOpen() && m_srtp.Protect(packet, &nLen, sizeof(packet)) != 0) return -1;
        if (m_dLoss > 0.0 && chance(m_random) < m_dLoss) {
            ++pStats->nDropped;
        } else {
            if (m_nJitterNs > 0) {
                struct timespec at = due;
                AddNs(&at, delay(m_random));
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                    if (pStop != nullptr && *pStop != 0) break;
                }
            }
            if (sendto(m_nSocket, packet, static_cast<size_t>(nLen), 0,
                       reinterpret_cast<struct sockaddr*>(&dest), sizeof(dest)) == nLen) {
                ++pStats->nPackets;
                pStats->nBytes += nLen;
            } else {
                ++pStats->nSendErrors;
            }
        }
        AddNs(&due, FRAME_NS);
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (DiffNs(now, due) > MAX_LATE_NS) due = now;
        // A signal ends the sleep early (EINTR); the loop then looks at *pStop.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            if (pStop != nullptr && *pStop != 0) break;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    pStats->dSeconds = DiffNs(now, start) / 1e9;
    return 0;
}
