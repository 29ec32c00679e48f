// Internal to the benchmarks: paced, stamped multicast sending.
#include "CLoadSender.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifdef TOLVANE_HAVE_SRTP
#include <srtp2/srtp.h>
#endif

#include "BenchClock.h"
#include "BenchPayload.h"

namespace bench {

namespace {

// Sends stamped RTP datagrams to a list of destinations at a fixed rate, round robin, over one
// socket. Open must come first: it creates the socket and sizes the RTP counters per channel and
// the one buffer in which each datagram is built. SendPhase works out when each datagram is due
// and calls SendOne, which fills in header and stamp and retries a refused send. The RTP counters
// run on from phase to phase, while the stamp's sequence starts at 0 again.
const uint32_t kSamplesPerPacket = 160;  // 20 ms of 8 kHz G.711
const int kSendRetries = 1000;           // a refused send is retried for about 10 ms

}  // namespace

CLoadSender::~CLoadSender()
{
    if (m_nSocket >= 0) close(m_nSocket);
#ifdef TOLVANE_HAVE_SRTP
    if (m_pSrtp != nullptr) srtp_dealloc(static_cast<srtp_t>(m_pSrtp));
#endif
}

int CLoadSender::Open(const std::vector<sockaddr_in>& vDest, size_t nSize)
{
    if (vDest.empty() || nSize < kMinDatagramSize) {
        fprintf(stderr, "sender: no channel, or datagram size below %zu\n", kMinDatagramSize);
        return -1;
    }
    m_nSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_nSocket < 0) {
        perror("sender: socket");
        return -1;
    }
    unsigned char nTtl = 1;
    unsigned char nLoop = 1;
    if (setsockopt(m_nSocket, IPPROTO_IP, IP_MULTICAST_TTL, &nTtl, sizeof(nTtl)) != 0 ||
        setsockopt(m_nSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &nLoop, sizeof(nLoop)) != 0) {
        perror("sender: setsockopt");
        return -1;
    }
    m_vDest = vDest;
    m_vRtpSeq.assign(vDest.size(), 0);
    m_vRtpTs.assign(vDest.size(), 0);
    // Zeroed once here; SendOne rewrites only the header and the stamp, so the padding stays zero.
    m_vBuf.assign(nSize, 0);
    return 0;
}

int CLoadSender::SetSrtpKey(const unsigned char* pKey)
{
#ifdef TOLVANE_HAVE_SRTP
    memcpy(m_aKey, pKey, sizeof(m_aKey));
    srtp_init();
    srtp_policy_t stPolicy;
    memset(&stPolicy, 0, sizeof(stPolicy));
    srtp_crypto_policy_set_rtp_default(&stPolicy.rtp);
    srtp_crypto_policy_set_rtcp_default(&stPolicy.rtcp);
    stPolicy.ssrc.type = ssrc_any_outbound;
    stPolicy.key = m_aKey;
    srtp_t pSession = nullptr;
    if (srtp_create(&pSession, &stPolicy) != srtp_err_status_ok) {
        fprintf(stderr, "sender: srtp_create failed\n");
        return -1;
    }
    m_pSrtp = pSession;
    return 0;
#else
    (void)pKey;
    fprintf(stderr, "sender: built without SRTP\n");
    return -1;
#endif
}

bool CLoadSender::SendOne(size_t nChannel, uint32_t nSeq, uint32_t nFlags)
{
    unsigned char* pBuf = m_vBuf.data();
    uint16_t nRtpSeq = htons(m_vRtpSeq[nChannel]++);
    uint32_t nRtpTs = htonl(m_vRtpTs[nChannel]);
    uint32_t nSsrc = htonl(0x7e570000u + static_cast<uint32_t>(nChannel));
    m_vRtpTs[nChannel] += kSamplesPerPacket;
    pBuf[0] = 0x80;  // version 2
    pBuf[1] = 0x00;  // payload type 0, G.711 mu-law
    memcpy(pBuf + 2, &nRtpSeq, 2);
    memcpy(pBuf + 4, &nRtpTs, 4);
    memcpy(pBuf + 8, &nSsrc, 4);

    BenchStamp stStamp;
    stStamp.nMagic = kStampMagic;
    stStamp.nChannel = static_cast<uint32_t>(nChannel);
    stStamp.nSeq = nSeq;
    stStamp.nFlags = nFlags;
    const sockaddr* pTo = reinterpret_cast<const sockaddr*>(&m_vDest[nChannel]);
    size_t nWire = m_vBuf.size();
    for (int nTry = 0; nTry < kSendRetries; ++nTry) {
        stStamp.nSendNs = ClockNs(CLOCK_REALTIME);
        WriteStamp(pBuf, stStamp);
        const unsigned char* pSend = pBuf;
#ifdef TOLVANE_HAVE_SRTP
        if (m_pSrtp != nullptr) {
            // Protected once: a retry sends the same bytes (one index, one datagram).
            if (nTry == 0) {
                m_vWire.assign(pBuf, pBuf + m_vBuf.size());
                m_vWire.resize(m_vBuf.size() + SRTP_MAX_TRAILER_LEN);
                int nLen = static_cast<int>(m_vBuf.size());
                if (srtp_protect(static_cast<srtp_t>(m_pSrtp), m_vWire.data(), &nLen) !=
                    srtp_err_status_ok) {
                    return false;
                }
                nWire = static_cast<size_t>(nLen);
            }
            pSend = m_vWire.data();
        }
#endif
        if (sendto(m_nSocket, pSend, nWire, 0, pTo, sizeof(sockaddr_in)) >= 0) {
            return true;
        }
        if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) break;
        usleep(10);
    }
    return false;
}

SendResult CLoadSender::SendPhase(double fRate, uint32_t nPerChannel, uint32_t nFlags,
                                  const std::function<bool()>& fnStop)
{
    SendResult stResult;
    const size_t nChannels = m_vDest.size();
    const uint64_t nTotal = static_cast<uint64_t>(nPerChannel) * nChannels;
    if (m_nSocket < 0 || fRate <= 0.0 || nTotal == 0) return stResult;
    // Gap between datagrams over all channels: at 50 per second on 4 channels it is 1e9 / 200 ns,
    // or 5 ms. Datagram k = 9 is then due 45 ms after the start and goes to channel 1 with
    // sequence 2.
    const double fGapNs = 1e9 / (fRate * static_cast<double>(nChannels));
    const int64_t nStartNs = ClockNs(CLOCK_MONOTONIC);
    int64_t nFirstNs = 0;
    int64_t nLastNs = 0;
    uint64_t k = 0;
    while (k < nTotal) {
        // Asked once per burst, so a burst already under way is finished first.
        if (fnStop && fnStop()) break;
        int64_t nNow = ClockNs(CLOCK_MONOTONIC);
        // Everything due by now goes out in one burst, round robin over the channels.
        while (k < nTotal &&
               nStartNs + static_cast<int64_t>(static_cast<double>(k) * fGapNs) <= nNow) {
            size_t nChannel = static_cast<size_t>(k % nChannels);
            uint32_t nSeq = static_cast<uint32_t>(k / nChannels);
            if (SendOne(nChannel, nSeq, nFlags)) {
                ++stResult.nSent;
            } else {
                ++stResult.nSendErrors;
            }
            if (nFirstNs == 0) nFirstNs = ClockNs(CLOCK_MONOTONIC);
            ++k;
        }
        nLastNs = ClockNs(CLOCK_MONOTONIC);
        if (k < nTotal) {
            // Reckoned from the start of the phase, not from the last send, so late wake-ups do
            // not add up.
            SleepUntilMonoNs(nStartNs + static_cast<int64_t>(static_cast<double>(k) * fGapNs));
        }
    }
    // Measured from just after the first send attempt to the end of the last burst, so it leaves
    // out the first send itself.
    stResult.fSeconds = nFirstNs == 0 ? 0.0 : static_cast<double>(nLastNs - nFirstNs) / 1e9;
    return stResult;
}

}  // namespace bench
