// Internal to the benchmarks: the layout of one load datagram.
//
// A load datagram is a 12-byte RTP header (version 2, payload type 0, sequence number,
// timestamp, SSRC) followed by a stamp and zero padding. The relays under test forward it
// unchanged, so the sink reads back the stamp the sender wrote: which channel, which datagram
// of that channel, whether it belongs to the warm-up, and the sender's clock at the send.
// Fields are in host order: sender and sink run on the same machine.
#ifndef TOLVANE_BENCH_BENCHPAYLOAD_H
#define TOLVANE_BENCH_BENCHPAYLOAD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace bench {

const uint32_t kStampMagic = 0x4d425654;  // "TVBM"
const uint32_t kStampWarmup = 1;          // flag: not measured
const size_t kRtpHeaderSize = 12;

struct BenchStamp {
    uint32_t nMagic;
    uint32_t nChannel;  // index into the sender's channel list
    uint32_t nSeq;      // per channel and per phase, from 0
    uint32_t nFlags;    // kStampWarmup or 0
    int64_t nSendNs;    // CLOCK_REALTIME at the send, the clock of SO_TIMESTAMPNS
};

const size_t kMinDatagramSize = kRtpHeaderSize + sizeof(BenchStamp);

// Writes the stamp behind the RTP header. REQUIRES: nSize >= kMinDatagramSize.
inline void WriteStamp(unsigned char* pBuf, const BenchStamp& stStamp)
{
    memcpy(pBuf + kRtpHeaderSize, &stStamp, sizeof(stStamp));
}

// Reads the stamp of a received datagram. false when it is too short or carries no stamp.
inline bool ReadStamp(const unsigned char* pBuf, size_t nSize, BenchStamp* pStamp)
{
    if (nSize < kMinDatagramSize) return false;
    memcpy(pStamp, pBuf + kRtpHeaderSize, sizeof(*pStamp));
    return pStamp->nMagic == kStampMagic;
}

}  // namespace bench

#endif
