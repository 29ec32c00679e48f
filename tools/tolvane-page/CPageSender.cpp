/*
 * Sends one page over a UDP socket in real time. Open prepares the socket, the destination, the
 * loss and jitter settings and, when a key is given, the SRTP session; Run needs that done first.
 * For each frame, Run pulls samples from the source, encodes them, wraps them in RTP, protects
 * them if SRTP is open, and then sends or deliberately drops the packet. Pacing uses absolute
 * deadlines on the monotonic clock, so the time spent encoding and sending does not add up over a
 * long page.
 */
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

// Reads errno, so call it right after the failing call and before close(), which may overwrite the
// value. It returns -1 so that a caller can return its result directly.
int Fail(std::string* pError, const std::string& str)
{
    if (pError != nullptr) *pError = str + ": " + std::strerror(errno);
    return -1;
}

// Carries whole seconds over, because clock_nanosleep refuses a tv_nsec of 1000000000 or more. For
// example, 990 ms plus a 20 ms frame becomes one more second and 10 ms. nNs must not be negative,
// since nothing is borrowed from tv_sec.
void AddNs(struct timespec* pTs, long nNs)
{
    pTs->tv_nsec += nNs;
    while (pTs->tv_nsec >= 1000000000L) {
        pTs->tv_nsec -= 1000000000L;
        ++pTs->tv_sec;
    }
}

// a minus b, so the result is positive when a is the later time: 5 s 10 ms minus 4 s 990 ms gives
// 20 ms, in nanoseconds.
long DiffNs(const struct timespec& a, const struct timespec& b)
{
    return (a.tv_sec - b.tv_sec) * 1000000000L + (a.tv_nsec - b.tv_nsec);
}

}  // namespace

CPageSender::~CPageSender()
{
    if (m_nSocket >= 0) close(m_nSocket);
}

int CPageSender::Open(const PageOptions& stOptions, std::string* pError)
{
    if (m_nSocket >= 0) {
        if (pError != nullptr) *pError = "already open";
        return -1;
    }
    struct in_addr stDest;
    if (inet_pton(AF_INET, stOptions.strGroup.c_str(), &stDest) != 1) {
        if (pError != nullptr) *pError = "not an IPv4 address: " + stOptions.strGroup;
        return -1;
    }
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0) return Fail(pError, "socket");
    // This option governs multicast destinations only; a page to a unicast address leaves with the
    // system's default TTL.
    const unsigned char cTtl = static_cast<unsigned char>(stOptions.nTtl);
    const unsigned char cLoop = 1;  // receivers on this host (the phone's own daemon) hear it too
    if (setsockopt(nSocket, IPPROTO_IP, IP_MULTICAST_TTL, &cTtl, sizeof(cTtl)) != 0 ||
        setsockopt(nSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &cLoop, sizeof(cLoop)) != 0) {
        Fail(pError, "setsockopt");
        close(nSocket);
        return -1;
    }
    if (!stOptions.strSource.empty()) {
        struct in_addr stSource;
        if (inet_pton(AF_INET, stOptions.strSource.c_str(), &stSource) != 1) {
            if (pError != nullptr) *pError = "not an IPv4 address: " + stOptions.strSource;
            close(nSocket);
            return -1;
        }
        // The two calls below do different work: IP_MULTICAST_IF picks the interface multicast
        // leaves by, while bind sets the source address of the packets. The port stays 0, so the
        // kernel picks a free one.
        struct sockaddr_in stLocal;
        std::memset(&stLocal, 0, sizeof(stLocal));
        stLocal.sin_family = AF_INET;
        stLocal.sin_addr = stSource;
        if (setsockopt(nSocket, IPPROTO_IP, IP_MULTICAST_IF, &stSource, sizeof(stSource)) != 0 ||
            bind(nSocket, reinterpret_cast<struct sockaddr*>(&stLocal), sizeof(stLocal)) != 0) {
            Fail(pError, "source address " + stOptions.strSource);
            close(nSocket);
            return -1;
        }
    }
    // From here on the destructor closes the socket; the error paths above had to close it
    // themselves.
    m_nSocket = nSocket;
    m_nDestAddr = stDest.s_addr;
    m_nDestPort = stOptions.nPort;
    m_dLoss = stOptions.dLossPercent / 100.0;
    m_nJitterNs = stOptions.nJitterMs * 1000L * 1000L;
    // A given seed makes the loss and jitter draws repeatable for the same options.
    m_oRandom.seed(stOptions.bSeedGiven ? stOptions.nSeed : std::random_device()());
    std::string strWhy;
    if (!stOptions.strSrtpKey.empty() &&
        m_oSrtp.Open(stOptions.strSrtpKey, stOptions.bSrtpShortTag, &strWhy) != 0) {
        if (pError != nullptr) *pError = strWhy;
        return -1;
    }
    return 0;
}

int CPageSender::Run(CPageSource* pSource, CFrameEncoder* pEncoder, CRtpPacketizer* pPacketizer,
                     const volatile sig_atomic_t* pStop, PageStats* pStats)
{
    // The frame sizes must agree because Encode is handed only a pointer to the samples, not how
    // many NextFrame wrote.
    if (m_nSocket < 0 || pSource == nullptr || pEncoder == nullptr || pPacketizer == nullptr ||
        pStats == nullptr || pEncoder->GetFrameSamples() != pSource->GetFrameSamples())
        return -1;
    struct sockaddr_in stDest;
    std::memset(&stDest, 0, sizeof(stDest));
    stDest.sin_family = AF_INET;
    stDest.sin_addr.s_addr = m_nDestAddr;
    stDest.sin_port = htons(static_cast<uint16_t>(m_nDestPort));

    const uint32_t nTicks = static_cast<uint32_t>(CCodec::TicksPerFrame(pEncoder->GetCodec()));
    std::uniform_real_distribution<double> oChance(0.0, 1.0);
    std::uniform_int_distribution<long> oDelay(0, m_nJitterNs);
    int16_t aSamples[CPageSource::MAX_FRAME_SAMPLES];
    uint8_t aPayload[CFrameEncoder::MAX_PAYLOAD];
    uint8_t aPacket[CFrameEncoder::MAX_PAYLOAD + 64 + CPageSrtp::kMaxTrailer];
    struct timespec stStart, stDue, stNow;
    clock_gettime(CLOCK_MONOTONIC, &stStart);
    stDue = stStart;
    while ((pStop == nullptr || *pStop == 0) && pSource->NextFrame(aSamples) == 0) {
        const int nPayload = pEncoder->Encode(aSamples, aPayload, sizeof(aPayload));
        if (nPayload < 0) return -1;
        // The size passed here holds back kMaxTrailer bytes, so that Protect can lengthen the
        // packet in place.
        int nLen = pPacketizer->BuildPayload(aPayload, nPayload, nTicks, aPacket,
                                             sizeof(aPacket) - CPageSrtp::kMaxTrailer);
        if (nLen < 0) return -1;
        if (m_oSrtp.IsOpen() && m_oSrtp.Protect(aPacket, &nLen, sizeof(aPacket)) != 0) return -1;
        // The drop comes after the packet was numbered and protected, so the receiver sees a real
        // gap in the sequence numbers and timestamps.
        if (m_dLoss > 0.0 && oChance(m_oRandom) < m_dLoss) {
            ++pStats->nDropped;
        } else {
            if (m_nJitterNs > 0) {
                // The delay is added to a copy of the deadline, so one late packet does not shift
                // those after it. Order holds because the next packet is not built until this one
                // has been sent.
                struct timespec stAt = stDue;
                AddNs(&stAt, oDelay(m_oRandom));
                // clock_nanosleep returns its error code instead of setting errno. As the target
                // time is absolute, an interrupted sleep can be repeated with the same argument.
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stAt, nullptr) == EINTR) {
                    if (pStop != nullptr && *pStop != 0) break;
                }
            }
            if (sendto(m_nSocket, aPacket, static_cast<size_t>(nLen), 0,
                       reinterpret_cast<struct sockaddr*>(&stDest), sizeof(stDest)) == nLen) {
                ++pStats->nPackets;
                pStats->nBytes += nLen;
            } else {
                ++pStats->nSendErrors;
            }
        }
        AddNs(&stDue, FRAME_NS);
        clock_gettime(CLOCK_MONOTONIC, &stNow);
        // At 250 ms behind, the deadline becomes now and the lost time is given up. At 100 ms
        // behind, the old schedule stands, and the sleeps return at once until it is met again.
        if (DiffNs(stNow, stDue) > MAX_LATE_NS) stDue = stNow;
        // A signal ends the sleep early (EINTR); the loop then looks at *pStop.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &stDue, nullptr) == EINTR) {
            if (pStop != nullptr && *pStop != 0) break;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    pStats->dSeconds = DiffNs(stNow, stStart) / 1e9;
    return 0;
}
