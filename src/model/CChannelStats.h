// Internal: the figures one channel keeps for the status record and the metrics: datagrams and
// bytes received and relayed, refusals by reason, and, from the RTP header, the sender's
// stream: SSRC, payload type, sequence gaps, losses, duplicates, late datagrams and the RFC 3550
// interarrival jitter.
//
// Kept in each listen node (TolvaneDataNode::oStats) and updated by the listen pass for every
// datagram, so the per-datagram members are inline, allocate nothing, make no call and take a
// few dozen instructions. All-zero is the initial state (nodes are zero-filled when made), and
// the class stays trivially copyable: a reload that keeps a channel copies its figures over.
//
// Locking: none of its own. Every member is called with CTolvaneHandle's resource lock held,
// like every other access to a node.
// Invariant: while m_nStreamKey is 0 no stream is known and the stream fields are 0; once it
// is set, MaxSeq() is the highest extended sequence number seen (cycles in the upper half),
// m_nBaseSeq the first, and StreamGot() the datagrams of the stream that were not duplicates.
#ifndef TOLVANE_MODEL_CCHANNELSTATS_H
#define TOLVANE_MODEL_CCHANNELSTATS_H

#include <arpa/inet.h>
#include <stdint.h>
#include <time.h>

#include "AddrText.h"
#include "tolvane/tolvane.h"

class CChannelStats {
public:
    // Why a datagram was refused: the slots of the record's anRefused.
    enum Refusal {
        kRefusedSize = TOLVANE_REFUSED_SIZE,
        kRefusedSource = TOLVANE_REFUSED_SOURCE,
        kRefusedAuth = TOLVANE_REFUSED_AUTH,
    };

    // The monotonic clock in nanoseconds: the time base of every member taking nNowNs. Inline:
    // the listen pass reads it once per pass.
    static int64_t NowNs()
    {
        // 0 when the clock cannot be read (it always can: CLOCK_MONOTONIC and a valid
        // pointer); set beforehand instead of testing the result, one branch less per pass.
        struct timespec stNow = {0, 0};
        (void)clock_gettime(CLOCK_MONOTONIC, &stNow);
        return static_cast<int64_t>(stNow.tv_sec) * 1000000000 + stNow.tv_nsec;
    }
    // The RTP clock rate of a payload type: the static types' own rates (RFC 3551), 48,000 Hz
    // for the dynamic types 96..127 (Opus, the dynamic audio type senders use), else 8,000 Hz.
    static int32_t ClockRateOf(int32_t nPayloadType);

    // One datagram of nLen bytes (at pBuf) taken from the listen socket at nNowNs. The RTP
    // figures come from its header when it has one (12 bytes or more, version 2); a datagram
    // without one counts in nNotRtp. A new SSRC starts a new stream: the old one's losses are
    // kept in the totals and its sequence and jitter state is dropped.
    void OnReceived(const unsigned char* pBuf, int32_t nLen, int64_t nNowNs)
    {
        // The two counts are added on either side of the header's reads, in separate blocks:
        // side by side the compiler makes one vector addition of them, which takes more
        // instructions than two adds to memory.
        m_stCounters.nReceivedBytes += nLen;
        // Nothing past nLen is read: those bytes may be another datagram's, or never written.
        // Every header field is read before anything else is written: the buffer is bytes,
        // which may alias the counters, so a read after a write would be made again.
        uint32_t nWord0Be = 0, nTimestampBe = 0, nSsrcBe = 0;
        if (__builtin_expect(nLen >= 12, 1)) {
            __builtin_memcpy(&nWord0Be, pBuf, 4);
            __builtin_memcpy(&nTimestampBe, pBuf + 4, 4);
            __builtin_memcpy(&nSsrcBe, pBuf + 8, 4);
        }
        const uint32_t nWord0 = ntohl(nWord0Be);
        ++m_stCounters.nReceived;
        const int64_t nSinceLast = nNowNs - m_nLastNs;
        m_nLastNs = nNowNs;
        // The common datagram is the next of the current stream with the header's first half
        // (version, flags, marker, payload type) unchanged: its first word, halves swapped, is
        // the low word of m_nNextSeqWord, which also proves it RTP of 12 bytes or more (a
        // shorter one reads as 0, and the expected header half has version 2 while a stream is
        // known). Anything else is sorted out of line. The SSRC is kept as sent (network
        // order): it is only compared.
        const uint32_t nSwapped = (nWord0 << 16) | (nWord0 >> 16);
        if (__builtin_expect(nSwapped == static_cast<uint32_t>(m_nNextSeqWord) &&
                                 (kStreamKnown | nSsrcBe) == m_nStreamKey,
                             1)) {
            m_nNextSeqWord += 0x10000;  // the sequence number's wrap carries into the cycles
        } else if (SortUnusual(nLen, nWord0, ntohl(nTimestampBe), kStreamKnown | nSsrcBe) == 0) {
            return;
        }
        // RFC 3550 6.4.1 and A.8: D is the difference of two arrivals less the difference of
        // their timestamps (in ns); the jitter is kept times 16 so that its 1/16 smoothing
        // loses nothing to rounding. The timestamp difference is signed: it wraps.
        const uint32_t nTimestamp = ntohl(nTimestampBe);
        const int64_t nD =
            nSinceLast - static_cast<int64_t>(static_cast<int32_t>(nTimestamp - m_nLastTimestamp)) *
                             m_nNsPerTick;
        m_nLastTimestamp = nTimestamp;
        const uint64_t nAbsD = static_cast<uint64_t>(nD < 0 ? -nD : nD);
        m_nJitter16 += nAbsD - ((m_nJitter16 + 8) >> 4);
    }
    void OnRelayed(int32_t nLen)
    {
        ++m_stCounters.nRelayed;
        // The empty asm on the count keeps the two adds apart, as the branch does for the
        // received pair in OnReceived: side by side the compiler makes one vector addition of
        // them, more instructions than two adds to memory. It emits nothing.
        __asm__("" : "+m"(m_stCounters.nRelayed));
        m_stCounters.nRelayedBytes += nLen;
    }
    void OnRefused(Refusal eReason) { ++m_stCounters.anRefused[eReason]; }

    // A call was opened on the channel by the sender pSender (dotted quad) at nNowNs.
    void OnCallOpened(const char* pSender, int64_t nNowNs);
    // The listen socket could not be opened (nErrno, 0 when not known), or was opened.
    void OnListenOpened(int32_t nErrno) { m_nOpenErrno = nErrno; }

    // Writes the figures into pOut (counters, sender, SSRC, payload type, times in ms, jitter,
    // open errno); leaves the channel's other fields alone.
    void Fill(TolvaneChannelStatus* pOut) const;
    // Adds this channel's counters, the current stream's losses included, to *pTotal.
    void AddTo(TolvaneStatusCounters* pTotal) const;
    // The losses of the current stream: sequence numbers expected and never received.
    int64_t StreamLost() const;

private:
    // Set above the SSRC in m_nStreamKey while a stream is known, so that one comparison
    // asks both whether there is a stream and whether the datagram belongs to it.
    static constexpr uint64_t kStreamKnown = 1ull << 32;

    int64_t StreamGot() const
    {
        return m_stCounters.nReceived - m_stCounters.nNotRtp - m_stCounters.nDuplicate -
               m_nStreamBase;
    }
    // The current stream's losses had it nGot datagrams.
    int64_t LostOf(int64_t nGot) const;
    // The highest extended sequence number of the current stream.
    uint32_t MaxSeq() const { return static_cast<uint32_t>((m_nNextSeqWord >> 16) - 1); }
    // Out of line, the datagrams OnReceived's common case does not cover (counted already; the
    // header fields in host order, the stream key as there): not RTP, a new stream, a
    // duplicate, a gap, a late datagram, the sequence wrap, a changed marker or payload type.
    // 1 when the datagram's timing goes into the jitter, 0 when it does not (not RTP, or the
    // first of a stream).
    int32_t SortUnusual(int32_t nLen, uint32_t nWord0, uint32_t nTimestamp, uint64_t nStreamKey);
    // A new stream from its first datagram. nWord0 is the header's first word in host order.
    void StartStream(uint32_t nWord0, uint32_t nTimestamp, uint64_t nStreamKey);
    // The stream's highest sequence number is now nMax (extended), from a datagram whose first
    // word is nWord0: the next datagram is expected with sequence number nMax + 1 and nWord0's
    // first half.
    void SetMaxSeq(uint32_t nMax, uint32_t nWord0)
    {
        m_nNextSeqWord = ((static_cast<uint64_t>(nMax) + 1) << 16) | (nWord0 >> 16);
    }

    TolvaneStatusCounters m_stCounters;
    int64_t m_nLastNs;       // last datagram, 0 never
    int64_t m_nCallStartNs;  // last call opened, 0 never
    char m_szSender[kAddrTextSize];
    int32_t m_nOpenErrno;

    uint64_t m_nStreamKey;  // kStreamKnown | SSRC (network order) while a stream is known, else 0
    int32_t m_nPayloadType;
    int32_t m_nClockRate;
    int64_t m_nNsPerTick;  // nanoseconds per RTP clock tick of the stream
    // The next datagram expected: its extended sequence number (the highest so far plus 1)
    // from bit 16 up, the first half of its header's first word (that of the datagram that
    // set the highest) in the low 16 bits; 0 while no stream is known.
    uint64_t m_nNextSeqWord;
    uint32_t m_nBaseSeq;
    // The stream's datagrams are the RTP datagrams received since it began, its duplicates
    // left out: nReceived - nNotRtp - nDuplicate less this value, taken when it began.
    int64_t m_nStreamBase;
    uint32_t m_nLastTimestamp;
    uint64_t m_nJitter16;  // interarrival jitter in ns, times 16
};

#endif
