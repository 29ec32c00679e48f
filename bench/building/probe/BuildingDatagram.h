// Internal to the building rig: the layout of one page datagram, written by the sender and
// checked byte for byte by every phone's sink.
//
// A page datagram is a 12-byte RTP header (version 2, payload type 0, the marker on a
// channel's first datagram), a stamp, and a fill pattern up to the datagram's size. Every byte
// follows from the stamp's page, channel, sequence number, size and send time, so a sink
// rebuilds the datagram it should have received and compares: a datagram that differs in any
// byte, is cut short or grown, is altered. The stamp's check field is a hash of the whole
// datagram (the field itself taken as zero), so that the send time is covered too.
// Stamp fields are in host order: sender and sinks run on one machine.
#ifndef TOLVANE_BENCH_BUILDINGDATAGRAM_H
#define TOLVANE_BENCH_BUILDINGDATAGRAM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace building {

const uint32_t kStampMagic = 0x42425654;  // "TVBB"
const size_t kRtpHeaderSize = 12;

struct PageStamp {
    uint32_t nMagic;
    uint32_t nPage;     // the page's number, chosen by whoever starts the sender
    uint32_t nChannel;  // index into the sender's channel list
    uint32_t nSeq;      // per channel, from 0
    uint32_t nSize;     // bytes in the whole datagram
    uint32_t nCheck;    // FNV-1a of the datagram with this field zero
    int64_t nSendNs;    // CLOCK_REALTIME at the send
};

const size_t kStampOffset = kRtpHeaderSize;
const size_t kCheckOffset = kStampOffset + offsetof(PageStamp, nCheck);
const size_t kMinDatagramSize = kRtpHeaderSize + sizeof(PageStamp);
const size_t kMaxDatagramSize = 1024;  // what the receiver takes in one read

inline uint32_t Fnv1a(const unsigned char* pBuf, size_t nSize)
{
    uint32_t nHash = 2166136261u;
    for (size_t i = 0; i < nSize; ++i) {
        // The check field is hashed as zero bytes.
        unsigned char c = (i >= kCheckOffset && i < kCheckOffset + 4) ? 0 : pBuf[i];
        nHash = (nHash ^ c) * 16777619u;
    }
    return nHash;
}

// Writes the whole datagram for these stamp fields into pBuf (nSize bytes).
// REQUIRES: kMinDatagramSize <= nSize <= kMaxDatagramSize.
inline void BuildDatagram(unsigned char* pBuf, uint32_t nPage, uint32_t nChannel, uint32_t nSeq,
                          uint32_t nSize, int64_t nSendNs)
{
    const uint16_t nRtpSeq = static_cast<uint16_t>(nSeq + nChannel * 1009u + nPage * 7u);
    const uint32_t nRtpTs = nSeq * 160u + nChannel * 100003u;
    const uint32_t nSsrc = 0x7b000000u | ((nPage & 0xffffu) << 8) | (nChannel & 0xffu);
    pBuf[0] = 0x80;
    pBuf[1] = static_cast<unsigned char>(nSeq == 0 ? 0x80 : 0x00);
    pBuf[2] = static_cast<unsigned char>(nRtpSeq >> 8);
    pBuf[3] = static_cast<unsigned char>(nRtpSeq);
    for (int i = 0; i < 4; ++i) {
        pBuf[4 + i] = static_cast<unsigned char>(nRtpTs >> (24 - 8 * i));
        pBuf[8 + i] = static_cast<unsigned char>(nSsrc >> (24 - 8 * i));
    }
    PageStamp stStamp = {kStampMagic, nPage, nChannel, nSeq, nSize, 0, nSendNs};
    memcpy(pBuf + kStampOffset, &stStamp, sizeof(stStamp));
    for (size_t i = kMinDatagramSize; i < nSize; ++i) {
        pBuf[i] = static_cast<unsigned char>(nPage * 131u + nChannel * 31u + nSeq * 7u + i);
    }
    stStamp.nCheck = Fnv1a(pBuf, nSize);
    memcpy(pBuf + kCheckOffset, &stStamp.nCheck, sizeof(stStamp.nCheck));
}

// Reads the stamp of a received datagram. false when it is too short or carries no stamp.
inline bool ReadStamp(const unsigned char* pBuf, size_t nSize, PageStamp* pStamp)
{
    if (nSize < kMinDatagramSize) return false;
    memcpy(pStamp, pBuf + kStampOffset, sizeof(*pStamp));
    return pStamp->nMagic == kStampMagic;
}

// true when pBuf (nSize bytes) is exactly the datagram its stamp describes.
// REQUIRES: ReadStamp(pBuf, nSize, &stStamp) returned true.
inline bool IsIntact(const unsigned char* pBuf, size_t nSize, const PageStamp& stStamp)
{
    if (stStamp.nSize != nSize || nSize > kMaxDatagramSize) return false;
    unsigned char aExpected[kMaxDatagramSize];
    BuildDatagram(aExpected, stStamp.nPage, stStamp.nChannel, stStamp.nSeq, stStamp.nSize,
                  stStamp.nSendNs);
    return memcmp(aExpected, pBuf, nSize) == 0;
}

}  // namespace building

#endif
