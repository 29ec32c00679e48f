// The address text's conversions that the layers share: what each reads as an address, and that
// the lenient one never reads past the caller's buffer.
#include "AddrText.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AddrTextToNetTest, ReadsTheTextAsInetAddrDoesWithinTheBuffer)
{
    const std::string strLong(70, '1');
    struct Case {
        const char* pText;
        int32_t nSize;
        in_addr_t nWant;
    } const aCases[] = {
        {"239.1.2.3", kAddrTextSize, inet_addr("239.1.2.3")},
        {"127.0.0.1", 10, inet_addr("127.0.0.1")},         // the NUL is the buffer's last byte
        {"127.1", kAddrTextSize, inet_addr("127.0.0.1")},  // inet_addr's short form
        {"239.1.2.3", 9, INADDR_NONE},                     // no NUL within the buffer
        {"not.an.address", kAddrTextSize, INADDR_NONE},
        {"", kAddrTextSize, INADDR_NONE},
        {strLong.c_str(), 100, INADDR_NONE},  // longer than any address's spelling
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(std::string(c.pText) + " size " + std::to_string(c.nSize));
        EXPECT_EQ(c.nWant, AddrTextToNet(c.pText, c.nSize));
    }
}

// inet_addr reads to a NUL: a buffer without one must not reach it as it is. The buffer here is
// a heap block of exactly its size, so AddressSanitizer catches any read past it.
TEST(AddrTextToNetTest, NeverReadsPastABufferWithoutANul)
{
    const char kText[] = "239.10.0.1";
    const size_t nSize = sizeof(kText) - 1;
    std::unique_ptr<char[]> pBuf(new char[nSize]);
    std::memcpy(pBuf.get(), kText, nSize);
    EXPECT_EQ(INADDR_NONE, AddrTextToNet(pBuf.get(), static_cast<int32_t>(nSize)));
}

// The strict reading takes the dotted quad alone, where the lenient one also takes shorter
// spellings ("127.1").
TEST(ParseDottedQuadTest, TakesOnlyADottedQuadAndLeavesTheOutputOnARefusal)
{
    struct Case {
        const char* pText;
        bool bTaken;
    } const aCases[] = {
        {"239.1.2.3", true},  {"0.0.0.0", true},    {"127.1", false}, {"239.1.2.3 ", false},
        {"256.1.1.1", false}, {"1.2.3.4.5", false}, {"", false},      {nullptr, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pText != nullptr ? c.pText : "(null)");
        uint32_t nAddr = 0xA5A5A5A5u;
        EXPECT_EQ(c.bTaken ? 0 : -1, ParseDottedQuad(c.pText, &nAddr));
        EXPECT_EQ(c.bTaken ? inet_addr(c.pText) : 0xA5A5A5A5u, nAddr);
    }
}

TEST(FillSockAddrInTest, WritesFamilyPortAndAddressAndLeavesThePadding)
{
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0x5A, sizeof(stAddr));
    FillSockAddrIn(inet_addr("127.0.0.1"), 65536 + 200, &stAddr);
    EXPECT_EQ(AF_INET, stAddr.sin_family);
    EXPECT_EQ(200, ntohs(stAddr.sin_port));  // only the low 16 bits count
    EXPECT_EQ(inet_addr("127.0.0.1"), stAddr.sin_addr.s_addr);
    for (unsigned char c : stAddr.sin_zero) EXPECT_EQ(0x5A, c);
}

}  // namespace
