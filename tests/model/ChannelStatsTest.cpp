// CChannelStats against datagram sequences whose figures are known: the sequence analysis
// (gaps, losses, duplicates, late datagrams, the 16-bit wrap, a new SSRC), the RFC 3550 jitter
// on a synthetic clock, and what is not RTP.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CChannelStats.h"

namespace {

const int64_t kMs = 1000000;  // ns

// One RTP datagram of 172 bytes (a 20-ms G.711 packet); the buffer has the 12 bytes the class
// reads whatever the length.
struct Datagram {
    std::vector<unsigned char> vBytes;
    int32_t nLen;
};

Datagram Rtp(uint16_t nSeq, uint32_t nTs, uint32_t nSsrc = 7, uint8_t nPt = 0)
{
    Datagram d{std::vector<unsigned char>(172, 0xFF), 172};
    d.vBytes[0] = 0x80;
    d.vBytes[1] = nPt;
    const uint16_t nSeqBe = htons(nSeq);
    const uint32_t nTsBe = htonl(nTs);
    const uint32_t nSsrcBe = htonl(nSsrc);
    std::memcpy(&d.vBytes[2], &nSeqBe, 2);
    std::memcpy(&d.vBytes[4], &nTsBe, 4);
    std::memcpy(&d.vBytes[8], &nSsrcBe, 4);
    return d;
}

TolvaneChannelStatus Status(const CChannelStats& oStats)
{
    TolvaneChannelStatus st;
    std::memset(&st, 0, sizeof(st));
    oStats.Fill(&st);
    return st;
}

TEST(ChannelStatsTest, SequenceFiguresOfKnownPatterns)
{
    struct Case {
        const char* pName;
        uint16_t nFirst;
        std::vector<int> vOffsets;  // sequence numbers, relative to nFirst, in arrival order
        int64_t nGaps, nLost, nDuplicate, nLate;
    };
    const Case aCases[] = {
        {"in order", 100, {0, 1, 2, 3, 4}, 0, 0, 0, 0},
        {"one lost", 100, {0, 1, 3, 4}, 1, 1, 0, 0},
        {"three lost in one gap", 100, {0, 1, 5, 6}, 1, 3, 0, 0},
        {"two swapped: a gap filled late", 100, {0, 2, 1, 3}, 1, 0, 0, 1},
        {"a duplicate", 100, {0, 1, 1, 2}, 0, 0, 1, 0},
        {"across the wrap", 65533, {0, 1, 2, 3, 4, 5}, 0, 0, 0, 0},
        {"a loss across the wrap", 65534, {0, 1, 3, 4}, 1, 1, 0, 0},
        {"late from before the first", 100, {0, 1, -1, 2}, 0, 0, 0, 1},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        CChannelStats oStats = CChannelStats();
        int64_t nNow = 1000 * kMs;
        for (int nOffset : c.vOffsets) {
            Datagram d = Rtp(static_cast<uint16_t>(c.nFirst + nOffset), 160u * (nOffset + 10));
            oStats.OnReceived(d.vBytes.data(), d.nLen, nNow);
            nNow += 20 * kMs;
        }
        const TolvaneChannelStatus st = Status(oStats);
        EXPECT_EQ(st.stCounters.nReceived, static_cast<int64_t>(c.vOffsets.size()));
        EXPECT_EQ(st.stCounters.nGaps, c.nGaps);
        EXPECT_EQ(st.stCounters.nLost, c.nLost);
        EXPECT_EQ(st.stCounters.nDuplicate, c.nDuplicate);
        EXPECT_EQ(st.stCounters.nLate, c.nLate);
    }
}

// Regression: the common datagram is told by its header's whole first word, so one whose marker
// or payload type differs from the datagram before must still count in sequence, and the
// sequence number's wrap must count a cycle whatever that datagram's first half (a cycle lost
// there hides every later loss).
TEST(ChannelStatsTest, MarkerAndPayloadTypeChangesKeepTheSequenceFigures)
{
    struct Step {
        int nOffset;     // sequence number, relative to nFirst
        uint8_t nByte1;  // marker bit and payload type
    };
    struct Case {
        const char* pName;
        uint16_t nFirst;
        std::vector<Step> vSteps;
        int64_t nGaps, nLost;
    };
    const Case aCases[] = {
        {"marker at a talkspurt", 100, {{0, 0}, {1, 0}, {2, 0x80}, {3, 0}, {4, 0}}, 0, 0},
        {"marker at the wrap, then a loss", 65534, {{0, 0}, {1, 0}, {2, 0x80}, {4, 0}}, 1, 1},
        {"payload type changed at the wrap, then a loss",
         65534,
         {{0, 0}, {1, 0}, {2, 1}, {4, 1}},
         1,
         1},
        {"payload type changed before the wrap, then a loss",
         65533,
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {5, 1}},
         1,
         1},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        CChannelStats oStats = CChannelStats();
        int64_t nNow = 1000 * kMs;
        for (const Step& st : c.vSteps) {
            Datagram d =
                Rtp(static_cast<uint16_t>(c.nFirst + st.nOffset), 160u * (st.nOffset + 10));
            d.vBytes[1] = st.nByte1;
            oStats.OnReceived(d.vBytes.data(), d.nLen, nNow);
            nNow += 20 * kMs;
        }
        const TolvaneChannelStatus st = Status(oStats);
        EXPECT_EQ(st.stCounters.nGaps, c.nGaps);
        EXPECT_EQ(st.stCounters.nLost, c.nLost);
        EXPECT_EQ(st.stCounters.nDuplicate, 0);
        EXPECT_EQ(st.stCounters.nLate, 0);
    }
}

// A sender that restarts (new SSRC) with sequence numbers far from the old ones: no gap and no
// loss of the jump; the old stream's losses stay in the totals.
TEST(ChannelStatsTest, NewSsrcStartsAStreamAndKeepsTheOldLosses)
{
    CChannelStats oStats = CChannelStats();
    const Datagram aFirst[] = {Rtp(10, 0, 1), Rtp(11, 160, 1), Rtp(14, 640, 1)};
    const Datagram aSecond[] = {Rtp(30000, 5, 2, 8), Rtp(30001, 165, 2, 8)};
    int64_t nNow = kMs;
    for (const Datagram& d : aFirst) oStats.OnReceived(d.vBytes.data(), d.nLen, nNow += 20 * kMs);
    for (const Datagram& d : aSecond) oStats.OnReceived(d.vBytes.data(), d.nLen, nNow += 20 * kMs);
    const TolvaneChannelStatus st = Status(oStats);
    EXPECT_EQ(st.stCounters.nLost, 2);
    EXPECT_EQ(st.stCounters.nGaps, 1);
    EXPECT_EQ(st.nSsrc, 2u);
    EXPECT_EQ(st.nPayloadType, 8);
    EXPECT_EQ(st.nJitterUs, 0) << "the new stream's two datagrams came on time";
}

// RFC 3550 A.8 on a synthetic clock: every other datagram 5 ms late makes |D| = 5 ms for each
// pair, and the smoothed jitter tends to 5 ms; a stream on time stays at 0. Clock rates of a
// static and a dynamic payload type.
TEST(ChannelStatsTest, JitterOfAKnownArrivalPattern)
{
    struct Case {
        const char* pName;
        uint8_t nPt;
        uint32_t nTicksPer20Ms;
        int64_t nLateNs;
        int32_t nWantUs;
    };
    const Case aCases[] = {
        {"PCMU on time", 0, 160, 0, 0},
        {"PCMU, every other 5 ms late", 0, 160, 5 * kMs, 5000},
        {"Opus (dynamic, 48 kHz), every other 2 ms late", 111, 960, 2 * kMs, 2000},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        CChannelStats oStats = CChannelStats();
        for (int i = 0; i < 400; ++i) {
            Datagram d = Rtp(static_cast<uint16_t>(i), 12345u + c.nTicksPer20Ms * i, 9, c.nPt);
            const int64_t nNow = 5000 * kMs + i * 20 * kMs + (i % 2 ? c.nLateNs : 0);
            oStats.OnReceived(d.vBytes.data(), d.nLen, nNow);
        }
        const TolvaneChannelStatus st = Status(oStats);
        EXPECT_NEAR(st.nJitterUs, c.nWantUs, 5);
        EXPECT_EQ(st.nClockRate, CChannelStats::ClockRateOf(c.nPt));
    }
}

TEST(ChannelStatsTest, WhatIsNotRtpIsCountedApartAndLeavesTheStreamAlone)
{
    CChannelStats oStats = CChannelStats();
    Datagram aDatagrams[] = {Rtp(1, 0), Rtp(2, 160), Rtp(3, 320)};
    aDatagrams[1].vBytes[0] = 0x40;  // version 1
    Datagram stShort = Rtp(4, 480);
    stShort.nLen = 11;
    int64_t nNow = kMs;
    for (const Datagram& d : aDatagrams) oStats.OnReceived(d.vBytes.data(), d.nLen, nNow += kMs);
    oStats.OnReceived(stShort.vBytes.data(), stShort.nLen, nNow += kMs);
    oStats.OnRefused(CChannelStats::kRefusedSize);
    oStats.OnRelayed(172);
    const TolvaneChannelStatus st = Status(oStats);
    EXPECT_EQ(st.stCounters.nReceived, 4);
    EXPECT_EQ(st.stCounters.nReceivedBytes, 3 * 172 + 11);
    EXPECT_EQ(st.stCounters.nNotRtp, 2);
    EXPECT_EQ(st.stCounters.nGaps, 1) << "2 was not RTP: 1 then 3";
    EXPECT_EQ(st.stCounters.anRefused[TOLVANE_REFUSED_SIZE], 1);
    EXPECT_EQ(st.stCounters.nRelayed, 1);
    EXPECT_EQ(st.nLastDatagramMs, nNow / kMs);
}

TEST(ChannelStatsTest, AZeroFilledChannelHasNoStream)
{
    CChannelStats oStats;
    std::memset(static_cast<void*>(&oStats), 0, sizeof(oStats));
    const TolvaneChannelStatus st = Status(oStats);
    EXPECT_EQ(st.nPayloadType, -1);
    EXPECT_EQ(st.nLastDatagramMs, 0);
    EXPECT_EQ(st.stCounters.nLost, 0);
}

}  // namespace
