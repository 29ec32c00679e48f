// The building sink's accounting: a relay that alters, loses, repeats or misdirects a
// datagram must show up as doing so in the counts the rig judges.
#include "CSinkCounts.h"

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuildingDatagram.h"

namespace {

using building::BuildDatagram;
using building::CSinkCounts;
using building::SeqSummary;

// Feeds datagrams made by BuildDatagram to a CSinkCounts and checks how it sorts them into intact,
// altered and foreign ones. Datagram makes an intact buffer; a test then changes its bytes, its
// length, the order of arrival or the port index before it calls Count. Intact datagrams end up in
// Summaries, with one entry per page and channel, while altered and foreign ones only raise their
// own counters. The tests and table cases use a counter of their own, so the expected totals are
// absolute.
const uint32_t kSize = 172;

// The last argument of BuildDatagram moves with nSeq (sequence 7 gives 1000000007), so datagrams
// of different sequence numbers differ in more than the sequence fields.
std::vector<unsigned char> Datagram(uint32_t nPage, uint32_t nChannel, uint32_t nSeq,
                                    uint32_t nSize = kSize)
{
    std::vector<unsigned char> vBuf(nSize);
    BuildDatagram(vBuf.data(), nPage, nChannel, nSeq, nSize, 1000000000LL + nSeq);
    return vBuf;
}

// Each change must move the datagram from the summaries to the altered count, and never to the
// foreign count: what is left of the stamp still marks it as the probe's own.
TEST(CSinkCountsTest, EveryByteOfADatagramIsChecked)
{
    struct Case {
        const char* pName;
        std::function<void(std::vector<unsigned char>*)> fnChange;
        bool bIntact;
    };
    // The byte changes use XOR because it changes a byte whatever value it held; assigning a
    // constant could write the value already there and leave the datagram intact. The last two
    // cases change only the length, to 171 and 173 bytes.
    const std::vector<Case> vCases = {
        {"unchanged", [](std::vector<unsigned char>*) {}, true},
        {"RTP marker bit", [](std::vector<unsigned char>* p) { (*p)[1] ^= 0x80; }, false},
        {"RTP sequence number", [](std::vector<unsigned char>* p) { (*p)[3] ^= 1; }, false},
        {"RTP SSRC", [](std::vector<unsigned char>* p) { (*p)[11] ^= 1; }, false},
        {"stamp sequence number", [](std::vector<unsigned char>* p) { (*p)[24] ^= 1; }, false},
        {"send time", [](std::vector<unsigned char>* p) { (*p)[36] ^= 1; }, false},
        {"check field", [](std::vector<unsigned char>* p) { (*p)[32] ^= 1; }, false},
        {"first fill byte", [](std::vector<unsigned char>* p) { (*p)[44] ^= 1; }, false},
        {"last byte", [](std::vector<unsigned char>* p) { p->back() ^= 0x40; }, false},
        {"cut by one byte", [](std::vector<unsigned char>* p) { p->pop_back(); }, false},
        {"grown by one byte", [](std::vector<unsigned char>* p) { p->push_back(0); }, false},
    };
    for (const Case& stCase : vCases) {
        SCOPED_TRACE(stCase.pName);
        // Built anew for each case, so that changes do not add up from one case to the next.
        std::vector<unsigned char> vBuf = Datagram(3, 1, 7);
        stCase.fnChange(&vBuf);
        CSinkCounts stCounts;
        stCounts.Count(vBuf.data(), vBuf.size(), 0, 5);
        const std::vector<SeqSummary> vSum = stCounts.Summaries();
        EXPECT_EQ(stCase.bIntact ? 0u : 1u, stCounts.Altered());
        EXPECT_EQ(0u, stCounts.Foreign());
        // An assertion rather than an expectation, because vSum[0] below must not be read from an
        // empty vector.
        ASSERT_EQ(stCase.bIntact ? 1u : 0u, vSum.size());
        if (stCase.bIntact) {
            EXPECT_EQ(1u, vSum[0].nReceived);
        }
    }
}

TEST(CSinkCountsTest, DatagramsOfEverySizeTheProbeSendsAreIntact)
{
    // The casts give the braced list one element type, without which the loop could not deduce it.
    // The list holds both limits and the size the other tests use.
    for (uint32_t nSize : {static_cast<uint32_t>(building::kMinDatagramSize), kSize,
                           static_cast<uint32_t>(building::kMaxDatagramSize)}) {
        SCOPED_TRACE(nSize);
        CSinkCounts stCounts;
        std::vector<unsigned char> vBuf = Datagram(1, 0, 0, nSize);
        stCounts.Count(vBuf.data(), vBuf.size(), 0, 5);
        EXPECT_EQ(0u, stCounts.Altered());
        ASSERT_EQ(1u, stCounts.Summaries().size());
    }
}

TEST(CSinkCountsTest, ADatagramTooLargeForTheBufferIsAlteredNotCutToSize)
{
    // The receive reports the real length of a datagram larger than its buffer; the buffer
    // holds an intact datagram's first bytes.
    std::vector<unsigned char> vBuf = Datagram(1, 0, 0, building::kMaxDatagramSize);
    CSinkCounts stCounts;
    // The length passed is 100 more than the bytes behind the pointer, so Count has to judge by
    // the length before it reads that far.
    stCounts.Count(vBuf.data(), building::kMaxDatagramSize + 100, 0, 5);
    EXPECT_EQ(1u, stCounts.Altered());
    EXPECT_TRUE(stCounts.Summaries().empty());
}

TEST(CSinkCountsTest, ForeignDatagramsAreCountedApart)
{
    CSinkCounts stCounts;
    // Eight bytes, of which only the first is set; the rest are zero. This one is too short to
    // hold the stamp, whose sequence number alone sits at offset 24.
    const unsigned char aShort[8] = {0x80};
    // As long as an intact datagram, so it is its content and not its length that makes it
    // foreign.
    std::vector<unsigned char> vNoStamp(kSize, 0x55);
    stCounts.Count(aShort, sizeof(aShort), 0, 5);
    stCounts.Count(vNoStamp.data(), vNoStamp.size(), 0, 5);
    EXPECT_EQ(2u, stCounts.Foreign());
    EXPECT_EQ(0u, stCounts.Altered());
    EXPECT_TRUE(stCounts.Summaries().empty());
}

TEST(CSinkCountsTest, GapsDuplicatesAndTheFirstArrival)
{
    // nMissing counts the absent numbers between the lowest and the highest sequence seen, so
    // nUnique + nMissing = nMaxSeq - nMinSeq + 1. A hole is one unbroken run of absent numbers,
    // and nMaxHoleAfter is the number received just before the longest one.
    struct Case {
        const char* pName;
        std::vector<uint32_t> vSeqs;  // in order of arrival, one page and channel
        uint64_t nUnique, nDuplicates, nMissing, nHoles, nMaxHole;
        uint32_t nFirstSeq, nMinSeq, nMaxSeq, nMaxHoleAfter;
    };
    // In {0, 2, 3, 7, 8} the numbers 1, 4, 5 and 6 are absent: four missing in two holes, the
    // longer being three numbers after 3. In {5, 3, 6} the first arrival is 5 but the lowest is 3,
    // so the only hole is 4, after 3. A stream that starts at 1 has no hole for 0.
    const std::vector<Case> vCases = {
        {"in order from the second", {1, 2, 3, 4}, 4, 0, 0, 0, 0, 1, 1, 4, 0},
        {"one lost", {1, 2, 4, 5}, 4, 0, 1, 1, 1, 1, 1, 5, 2},
        {"two gaps, the longer one second", {0, 2, 3, 7, 8}, 5, 0, 4, 2, 3, 0, 0, 8, 3},
        {"a duplicate is no second datagram", {0, 1, 1, 2}, 3, 1, 0, 0, 0, 0, 0, 2, 0},
        {"late one fills its gap", {0, 2, 1, 3}, 4, 0, 0, 0, 0, 0, 0, 3, 0},
        {"an early one before the first arrival", {5, 3, 6}, 3, 0, 1, 1, 1, 5, 3, 6, 3},
    };
    for (const Case& stCase : vCases) {
        SCOPED_TRACE(stCase.pName);
        CSinkCounts stCounts;
        for (uint32_t nSeq : stCase.vSeqs) {
            std::vector<unsigned char> vBuf = Datagram(9, 2, nSeq);
            // The arrival time follows the sequence number, so it tells which datagram set it. For
            // {5, 3, 6} the first time must be 1005, from the first arrival, although 1003 is the
            // smallest.
            stCounts.Count(vBuf.data(), vBuf.size(), 0, 1000 + nSeq);
        }
        const std::vector<SeqSummary> vSum = stCounts.Summaries();
        ASSERT_EQ(1u, vSum.size());
        const SeqSummary& s = vSum[0];
        EXPECT_EQ(9u, s.nPage);
        EXPECT_EQ(2u, s.nChannel);
        // Repeats are included here: {0, 1, 1, 2} gives four received but three unique.
        EXPECT_EQ(stCase.vSeqs.size(), s.nReceived);
        EXPECT_EQ(stCase.nUnique, s.nUnique);
        EXPECT_EQ(stCase.nDuplicates, s.nDuplicates);
        EXPECT_EQ(stCase.nMissing, s.nMissing);
        EXPECT_EQ(stCase.nHoles, s.nHoles);
        EXPECT_EQ(stCase.nMaxHole, s.nMaxHole);
        EXPECT_EQ(stCase.nFirstSeq, s.nFirstSeq);
        EXPECT_EQ(stCase.nMinSeq, s.nMinSeq);
        EXPECT_EQ(stCase.nMaxSeq, s.nMaxSeq);
        // Without a hole there is no position to report, and the 0 in the table is only a filler.
        if (stCase.nHoles != 0) {
            EXPECT_EQ(stCase.nMaxHoleAfter, s.nMaxHoleAfter);
        }
        EXPECT_EQ(1000 + stCase.vSeqs.front(), s.nFirstNs);
        EXPECT_EQ(1000 + stCase.vSeqs.back(), s.nLastNs);
    }
}

TEST(CSinkCountsTest, PagesChannelsAndPortsAreKeptApart)
{
    // A relay that sends one channel's stream to another channel's port, or mixes two pages,
    // must not look like two clean streams.
    CSinkCounts stCounts;
    // Sequence 0 occurs in three streams. It must not count as a duplicate, since page and channel
    // together identify a stream.
    const struct {
        uint32_t nPage, nChannel, nSeq;
        size_t nPort;
    } aArrivals[] = {{1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 1}, {1, 1, 1, 2}, {2, 0, 0, 3}};
    for (const auto& a : aArrivals) {
        std::vector<unsigned char> vBuf = Datagram(a.nPage, a.nChannel, a.nSeq);
        stCounts.Count(vBuf.data(), vBuf.size(), a.nPort, 5);
    }
    const std::vector<SeqSummary> vSum = stCounts.Summaries();
    // The checks below go by position, so they also fix the order of the summaries: page 1 channel
    // 0, page 1 channel 1, page 2 channel 0.
    ASSERT_EQ(3u, vSum.size());
    // The mask has one bit per port index, so indexes 1 and 2 give 2 + 4 = 6.
    EXPECT_EQ(0x1u, vSum[0].nPortMask);  // page 1 channel 0: port index 0 only
    EXPECT_EQ(0x6u, vSum[1].nPortMask);  // page 1 channel 1: indexes 1 and 2
    EXPECT_EQ(0x8u, vSum[2].nPortMask);  // page 2 channel 0: index 3
    EXPECT_EQ(2u, vSum[0].nUnique);
    EXPECT_EQ(1u, vSum[2].nUnique);
    // The list translates a port index into the port number printed: bits 1 and 2 come out as 201
    // and 202. The first argument is the number of the dump.
    const std::string strDump = stCounts.DumpText(4, {200, 201, 202, 203});
    EXPECT_NE(std::string::npos, strDump.find("\"ports\": [201, 202]"));
    EXPECT_NE(std::string::npos, strDump.find("{\"dump\": 4,"));
}

}  // namespace
