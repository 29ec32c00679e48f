// The pure conversions of the transport: texts and ports to socket records, and the size filter.
#include "TransAddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

struct SockAddrCase {
    const char* pAddr;
    int32_t nAddrSize;
    int32_t nPort;
    const char* pWantAddr;  // dotted quad expected in the record
    uint16_t nWantPort;     // host order
};

TEST(TransStr2SocketAddrInTest, FillsFamilyPortAndAddress)
{
    const SockAddrCase aCases[] = {
        {"239.1.2.3", 32, 5004, "239.1.2.3", 5004},
        {nullptr, 0, 1234, "0.0.0.0", 1234},               // no text: any address
        {"239.1.2.3", 0, 1234, "0.0.0.0", 1234},           // no buffer: any address
        {"127.0.0.1", 32, 65536 + 200, "127.0.0.1", 200},  // only the low 16 bits count
        {"not.an.address", 32, 1, "255.255.255.255", 1},
        {"239.1.2.3", 5, 1, "255.255.255.255", 1},  // no NUL within the buffer: not an address
    };
    for (const SockAddrCase& c : aCases) {
        SCOPED_TRACE(std::string(c.pAddr ? c.pAddr : "(null)") + " size " +
                     std::to_string(c.nAddrSize) + " port " + std::to_string(c.nPort));
        struct sockaddr_in stAddr;
        std::memset(&stAddr, 0xA5, sizeof(stAddr));
        std::memset(stAddr.sin_zero, 0, sizeof(stAddr.sin_zero));
        ASSERT_EQ(0, TransStr2SocketAddrIn(c.pAddr, c.nAddrSize, c.nPort, &stAddr));
        EXPECT_EQ(AF_INET, stAddr.sin_family);
        EXPECT_EQ(c.nWantPort, ntohs(stAddr.sin_port));
        char szText[INET_ADDRSTRLEN];
        ASSERT_NE(nullptr, inet_ntop(AF_INET, &stAddr.sin_addr, szText, sizeof(szText)));
        EXPECT_STREQ(c.pWantAddr, szText);
    }
}

TEST(TransStr2SocketAddrInTest, RefusesNullRecordAndNegativePort)
{
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0x5A, sizeof(stAddr));
    const struct sockaddr_in stBefore = stAddr;
    EXPECT_EQ(-1, TransStr2SocketAddrIn("239.1.2.3", 32, 1, nullptr));
    EXPECT_EQ(-1, TransStr2SocketAddrIn("239.1.2.3", 32, -1, &stAddr));
    EXPECT_EQ(0, std::memcmp(&stBefore, &stAddr, sizeof(stAddr)));
}

TEST(TransStr2IpMreqTest, FillsGroupWithAnyInterfaceAndRefusesBadArguments)
{
    struct ip_mreq stMreq;
    std::memset(&stMreq, 0xA5, sizeof(stMreq));
    ASSERT_EQ(0, TransStr2IpMreq("239.10.0.1", 32, -5, &stMreq));  // the port is not used
    EXPECT_EQ(inet_addr("239.10.0.1"), stMreq.imr_multiaddr.s_addr);
    EXPECT_EQ(htonl(INADDR_ANY), stMreq.imr_interface.s_addr);

    ASSERT_EQ(0, TransStr2IpMreq("group", 32, 0, &stMreq));
    EXPECT_EQ(INADDR_NONE, stMreq.imr_multiaddr.s_addr);

    EXPECT_EQ(-1, TransStr2IpMreq(nullptr, 32, 0, &stMreq));
    EXPECT_EQ(-1, TransStr2IpMreq("239.10.0.1", 0, 0, &stMreq));
    EXPECT_EQ(-1, TransStr2IpMreq("239.10.0.1", 32, 0, nullptr));
}

}  // namespace
