// Internal to the benchmarks: the paced multicast sender of the load generator.
//
// Sends 172-byte (by default) RTP datagrams round robin to a list of multicast channels at a
// fixed rate per channel, each stamped with its channel, its sequence in the phase and the
// sender's clock (BenchPayload.h). The pace follows CLOCK_MONOTONIC: datagram k of a phase is
// due at start + k / (channels * rate); when the sender falls behind it sends what is due at
// once rather than dropping, and reports the rate it really achieved.
// Used from one thread only.
#ifndef TOLVANE_BENCH_CLOADSENDER_H
#define TOLVANE_BENCH_CLOADSENDER_H

#include <netinet/in.h>
#include <stdint.h>

#include <functional>
#include <vector>

namespace bench {

struct SendResult {
    uint64_t nSent = 0;        // datagrams handed to the kernel
    uint64_t nSendErrors = 0;  // datagrams the kernel refused even after retrying
    double fSeconds = 0.0;     // from the first to the last send
};

class CLoadSender {
public:
    CLoadSender() = default;
    ~CLoadSender();
    CLoadSender(const CLoadSender&) = delete;
    CLoadSender& operator=(const CLoadSender&) = delete;

    // Opens the sending socket (TTL 1, multicast loop on). 0, or -1 with a message on stderr.
    int Open(const std::vector<sockaddr_in>& vDest, size_t nSize);

    // From now on every datagram goes out as SRTP (AES_CM_128_HMAC_SHA1_80, one stream per
    // channel) with this 30-byte master key and salt: the keyed path's cost. 0, or -1 (no SRTP
    // in this build, or libsrtp refused) with a message on stderr.
    int SetSrtpKey(const unsigned char* pKey);

    // Sends nPerChannel datagrams to every channel at fRate datagrams/s per channel, stamped
    // with nFlags, sequences from 0. fnStop, when set, is asked between bursts and ends the
    // phase early when it returns true.
    SendResult SendPhase(double fRate, uint32_t nPerChannel, uint32_t nFlags,
                         const std::function<bool()>& fnStop);

private:
    bool SendOne(size_t nChannel, uint32_t nSeq, uint32_t nFlags);

    int m_nSocket = -1;
    void* m_pSrtp = nullptr;  // srtp_t when SetSrtpKey succeeded
    unsigned char m_aKey[30] = {};
    std::vector<unsigned char> m_vWire;  // the protected datagram
    std::vector<sockaddr_in> m_vDest;
    std::vector<uint16_t> m_vRtpSeq;  // continues across phases, as a real stream's would
    std::vector<uint32_t> m_vRtpTs;
    std::vector<unsigned char> m_vBuf;
};

}  // namespace bench

#endif
