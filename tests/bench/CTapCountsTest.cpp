// The building tap's accounting: the leave and join records and the forwarded datagrams the
// switch check is judged on must be read from the packets exactly, and no malformed packet may
// be read past its end.
#include "CTapCounts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using building::CTapCounts;
using building::GroupRecord;

// Builds IPv4 packets byte by byte and hands them to CTapCounts::Take, then checks what was read
// from them. Udp and V3Report make a payload, Ip puts the header in front, and the malformed cases
// damage the result afterwards. Take gets the packet from its IP header on, a flag that is true
// for what the phone sent, and a time. Addresses stay in network byte order throughout, as
// inet_addr returns them, so the same value can be copied into a packet and compared with a
// record's group.
uint32_t Addr(const char* szAddr)
{
    return inet_addr(szAddr);
}

// Writes the high byte first, as the protocol headers need: 200 becomes 0x00 0xC8. It overwrites
// and does not grow the vector, so nAt + 1 must already lie inside it.
void Put16(std::vector<unsigned char>* p, size_t nAt, uint16_t n)
{
    (*p)[nAt] = static_cast<unsigned char>(n >> 8);
    (*p)[nAt + 1] = static_cast<unsigned char>(n);
}

// Copies the bytes as they stand, since nNet is already in network order; shifting them out as
// Put16 does would reverse the address on a little-endian machine.
void Put32Net(std::vector<unsigned char>* p, size_t nAt, uint32_t nNet)
{
    memcpy(p->data() + nAt, &nNet, 4);
}

// An IPv4 packet (20-byte header) around pPayload.
std::vector<unsigned char> Ip(uint8_t nProto, const char* szDst,
                              const std::vector<unsigned char>& vPayload)
{
    // Fields not set below stay zero, the header checksum among them; the tests expect such a
    // packet to count as well formed.
    std::vector<unsigned char> v(20, 0);
    // Version 4 and a header of 5 words of 4 bytes, which makes 20.
    v[0] = 0x45;
    // The total length covers the header too: 188 for the 168 bytes that Udp returns. It is taken
    // from the payload as given, so a payload cut beforehand still gets a matching IP length.
    Put16(&v, 2, static_cast<uint16_t>(20 + vPayload.size()));
    v[9] = nProto;
    Put32Net(&v, 16, Addr(szDst));
    v.insert(v.end(), vPayload.begin(), vPayload.end());
    return v;
}

// Serves both as input for V3Report and as the expected values to compare the parsed records with.
struct Rec {
    uint8_t nType;
    const char* szGroup;
    uint16_t nSources;
};

std::vector<unsigned char> V3Report(const std::vector<Rec>& vRecs)
{
    std::vector<unsigned char> v(8, 0);
    v[0] = 0x22;
    // The number of records, which a reader has to check against the bytes that follow.
    Put16(&v, 6, static_cast<uint16_t>(vRecs.size()));
    for (const Rec& r : vRecs) {
        size_t nAt = v.size();
        // A record takes 8 bytes plus 4 for each source, so one with two sources takes 16. The
        // source addresses stay zero, as only their number is checked.
        v.resize(nAt + 8 + 4u * r.nSources, 0);
        v[nAt] = r.nType;
        Put16(&v, nAt + 2, r.nSources);
        Put32Net(&v, nAt + 4, Addr(r.szGroup));
    }
    return v;
}

std::vector<unsigned char> Udp(uint16_t nPort)
{
    // An 8-byte UDP header and 160 zero bytes of data. Offset 2 holds the destination port, and
    // the length at offset 4 includes the header.
    std::vector<unsigned char> v(8 + 160, 0);
    Put16(&v, 2, nPort);
    Put16(&v, 4, static_cast<uint16_t>(v.size()));
    return v;
}

TEST(CTapCountsTest, ReadsEveryGroupRecordOfAReport)
{
    CTapCounts stCounts;
    // The record with two sources stands before the last one on purpose: the fourth record is
    // found only if the reader skips those 8 bytes.
    std::vector<unsigned char> vPkt = Ip(IPPROTO_IGMP, "224.0.0.22",
                                         V3Report({{4, "239.255.20.1", 0},     // join
                                                   {3, "239.255.20.2", 0},     // leave
                                                   {5, "239.255.20.3", 2},     // allow 2 sources
                                                   {2, "239.255.20.4", 0}}));  // answer
    stCounts.Take(vPkt.data(), vPkt.size(), true, 77);
    const std::vector<GroupRecord>& v = stCounts.Records();
    ASSERT_EQ(4u, v.size());
    const Rec aWant[] = {{4, "239.255.20.1", 0},
                         {3, "239.255.20.2", 0},
                         {5, "239.255.20.3", 2},
                         {2, "239.255.20.4", 0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(aWant[i].nType, v[i].nType);
        EXPECT_EQ(Addr(aWant[i].szGroup), v[i].nGroup);
        EXPECT_EQ(aWant[i].nSources, v[i].nSources);
        // All records of one packet carry the time given to Take.
        EXPECT_EQ(77, v[i].nNs);
    }
    // Counts packets and not records, hence 1 for four records.
    EXPECT_EQ(1u, stCounts.ReportPackets());
    EXPECT_EQ(0u, stCounts.Malformed());
    EXPECT_NE(std::string::npos, stCounts.DumpText(1).find("\"record\": \"to_in\", "
                                                           "\"group\": \"239.255.20.2\""));
}

TEST(CTapCountsTest, MalformedPacketsAreCountedAndNotReadPastTheirEnd)
{
    struct Case {
        const char* pName;
        std::vector<unsigned char> vPkt;
        size_t nRecords;  // records read before the fault
    };
    std::vector<unsigned char> vTwo = V3Report({{4, "239.255.20.1", 0}, {4, "239.255.20.2", 3}});
    std::vector<unsigned char> vCut = vTwo;
    // The second record still claims three sources but has bytes for two, while its first record
    // is whole.
    vCut.resize(vCut.size() - 4);  // the second record's last source is missing
    std::vector<unsigned char> vCount = V3Report({{4, "239.255.20.1", 0}});
    Put16(&vCount, 6, 200);  // claims 200 records, holds one
    std::vector<unsigned char> vLong = Ip(IPPROTO_UDP, "239.255.20.1", Udp(5000));
    Put16(&vLong, 2, static_cast<uint16_t>(vLong.size() + 1));  // IP length past the packet
    std::vector<unsigned char> vIhl = Ip(IPPROTO_UDP, "239.255.20.1", Udp(5000));
    // The low half now says 4 words, which is 16 bytes.
    vIhl[0] = 0x44;  // a header shorter than 20 bytes
    // The records read before the fault are kept, so the first two cases expect one record as well
    // as one malformed packet.
    const std::vector<Case> vCases = {
        {"source list cut", Ip(IPPROTO_IGMP, "224.0.0.22", vCut), 1},
        {"more records claimed than held", Ip(IPPROTO_IGMP, "224.0.0.22", vCount), 1},
        {"IP length past the packet", vLong, 0},
        {"IP header too short", vIhl, 0},
        {"IGMP shorter than its header", Ip(IPPROTO_IGMP, "224.0.0.22", {0x22, 0, 0}), 0},
        {"not IPv4", std::vector<unsigned char>(40, 0x60), 0},
    };
    for (const Case& stCase : vCases) {
        SCOPED_TRACE(stCase.pName);
        CTapCounts stCounts;
        // Exactly the packet's bytes on the heap, so that a read past them is a sanitizer
        // report.
        std::vector<unsigned char> vExact(stCase.vPkt);
        stCounts.Take(vExact.data(), vExact.size(), true, 1);
        EXPECT_EQ(stCase.nRecords, stCounts.Records().size());
        EXPECT_EQ(1u, stCounts.Malformed());
        EXPECT_EQ(0u, stCounts.Forwarded(Addr("239.255.20.1"), 5000));
    }
}

TEST(CTapCountsTest, CountsDatagramsTheSwitchForwardsAndQueriesPerDirection)
{
    CTapCounts stCounts;
    std::vector<unsigned char> vIn = Ip(IPPROTO_UDP, "239.255.20.5", Udp(5008));
    std::vector<unsigned char> vUnicast = Ip(IPPROTO_UDP, "198.18.1.1", Udp(5008));
    // Type 0x11 is an IGMP membership query, and its 12 bytes are the version 3 form without
    // sources.
    std::vector<unsigned char> vQuery =
        Ip(IPPROTO_IGMP, "224.0.0.1", {0x11, 10, 0, 0, 0, 0, 0, 0, 2, 125, 0, 0});
    // The times run 10, 11, 12, which the dump must show as first_ns and last_ns.
    for (int i = 0; i < 3; ++i) stCounts.Take(vIn.data(), vIn.size(), false, 10 + i);
    stCounts.Take(vIn.data(), vIn.size(), true, 20);  // what the phone sends: not forwarded
    stCounts.Take(vUnicast.data(), vUnicast.size(), false, 21);
    stCounts.Take(vQuery.data(), vQuery.size(), false, 30);
    stCounts.Take(vQuery.data(), vQuery.size(), true, 31);  // a query the phone sent
    EXPECT_EQ(3u, stCounts.Forwarded(Addr("239.255.20.5"), 5008));
    // The port belongs to the key: the same group on another port has a count of its own.
    EXPECT_EQ(0u, stCounts.Forwarded(Addr("239.255.20.5"), 5010));
    EXPECT_EQ(1u, stCounts.Queries());
    EXPECT_TRUE(stCounts.Records().empty());
    const std::string strDump = stCounts.DumpText(2);
    EXPECT_NE(std::string::npos, strDump.find("\"group\": \"239.255.20.5\", \"port\": 5008, "
                                              "\"count\": 3, \"first_ns\": 10, \"last_ns\": 12"));
    // The query at 31 went the other way and must be absent from the list.
    EXPECT_NE(std::string::npos, strDump.find("\"query_ns\": [30]"));
}

}  // namespace
