// The sender's and the phone's sockets, for real, inside the private network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CPageSender.h"
#include "CFrameEncoder.h"
#include "CPageSource.h"
#include "CPhoneCall.h"
#include "CRtpHeader.h"
#include "CRtpPacketizer.h"

namespace {

// A UDP socket bound to port and, for a multicast address, joined to it on the loopback.
int Listen(const char* pAddr, int nPort)
{
    const int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(nPort));
    // Binding to the wildcard address lets the socket take datagrams for the group as well as for
    // a unicast address; the port does the selecting.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(nFd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) return -1;
    struct ip_mreq mreq;
    inet_pton(AF_INET, pAddr, &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    // IN_MULTICAST expects host byte order, hence the ntohl. For a unicast address the && skips
    // the join, and the bound socket is returned as it is.
    if (IN_MULTICAST(ntohl(mreq.imr_multiaddr.s_addr)) &&
        setsockopt(nFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return nFd;
}

TEST(PageSenderTest, SendsOneWholeStreamToTheGroupFromTheChosenSource)
{
    for (const char* pSource : {"", "127.0.0.1"}) {
        SCOPED_TRACE(pSource);
        // The listener must have joined before the sender runs, because UDP keeps nothing for a
        // receiver that comes later.
        const int nListen = Listen("239.255.50.1", 7000);
        ASSERT_GE(nListen, 0);
        PageOptions options;
        options.strGroup = "239.255.50.1";
        options.nPort = 7000;
        options.strSource = pSource;
        CPageSender sender;
        std::string strError;
        ASSERT_EQ(sender.Open(options, &strError), 0) << strError;
        CPageSource source;
        // At PCMU's 8000 samples a second, 0.2 s is 1600 samples, which fill the 10 packets of 160
        // expected below.
        ASSERT_EQ(source.InitTone(440.0, 0.5, 0.2), 0);
        CFrameEncoder encoder;
        ASSERT_EQ(encoder.Open(CodecId::Pcmu, 0, &strError), 0) << strError;
        // The SSRC, the first sequence number 100 and the first timestamp 5000 are fixed here so
        // that the loop below can predict each header exactly.
        CRtpPacketizer packetizer(0, 0xABCDEF01u, 100, 5000);
        PageStats stats;
        // Run returns once the whole tone is sent; the datagrams wait in the listener's receive
        // buffer until the loop reads them.
        ASSERT_EQ(sender.Run(&source, &encoder, &packetizer, nullptr, &stats), 0);
        EXPECT_EQ(stats.nPackets, 10);
        EXPECT_EQ(stats.nSendErrors, 0);

        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            struct pollfd pfd = {nListen, POLLIN, 0};
            // Waits at most two seconds, so a lost datagram fails the test instead of blocking
            // recvfrom for good.
            ASSERT_EQ(poll(&pfd, 1, 2000), 1);
            uint8_t buf[2048];
            struct sockaddr_in from;
            socklen_t nFromLen = sizeof(from);
            const ssize_t nLen = recvfrom(nListen, buf, sizeof(buf), 0,
                                          reinterpret_cast<struct sockaddr*>(&from), &nFromLen);
            // 12 header bytes plus 160 one-byte PCMU samples.
            ASSERT_EQ(nLen, 172);
            RtpInfo info;
            ASSERT_EQ(CRtpHeader::Parse(buf, static_cast<int>(nLen), &info), 0);
            EXPECT_EQ(info.nSeq, 100 + i);
            // The tenth packet (i = 9) has sequence number 109 and timestamp 5000 + 1440 = 6440.
            EXPECT_EQ(info.nTimestamp, 5000u + 160u * i);
            EXPECT_EQ(info.nSsrc, 0xABCDEF01u);
            // The sender's address is checked just when the test chose one; otherwise the system
            // picks it.
            if (pSource[0] != '\0') {
                EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
            }
        }
        // Frees port 7000 for the next pass, whose bind would fail while this socket is open, as
        // Listen sets no address reuse.
        close(nListen);
    }
}

TEST(PhoneCallSocketTest, ReceivesTheRelayOnItsLoopbackPortAndHoldsThePort)
{
    CallRecordInfo info;
    info.nCallId = 170001;
    info.strTransAddr = "127.0.0.1";
    info.nTransPort = 200;  // privileged: root inside the namespace
    CPhoneCall call(1, info, "");
    std::string strError;
    ASSERT_EQ(call.OpenAudio(&strError), 0) << strError;
    // Same address and port as the first call, whose open socket must make this bind fail.
    CPhoneCall second(2, info, "");
    EXPECT_EQ(second.OpenAudio(&strError), -1);
    EXPECT_NE(strError.find("bind 127.0.0.1:200"), std::string::npos) << strError;
    // Has to come before the first send: what is queued when ExpectRelay runs counts as foreign
    // and is dropped, as the next test shows.
    call.ExpectRelay();

    // Left unbound: the system gives it a port at the first sendto and keeps it, so the three
    // datagrams share one source.
    const int nSend = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in dest;
    std::memset(&dest, 0, sizeof(dest));
    dest.sin_family = AF_INET;
    dest.sin_port = htons(200);
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Consecutive numbers 1 to 3, which is why nGaps must stay 0.
    for (uint16_t nSeq = 1; nSeq <= 3; ++nSeq) {
        RtpInfo rtp;
        rtp.nSeq = nSeq;
        uint8_t packet[12 + 160] = {};
        CRtpHeader::Write(rtp, packet, sizeof(packet));
        ASSERT_EQ(sendto(nSend, packet, sizeof(packet), 0,
                         reinterpret_cast<struct sockaddr*>(&dest), sizeof(dest)),
                  static_cast<ssize_t>(sizeof(packet)));
    }
    close(nSend);
    // Ends as soon as three datagrams are counted, or after 50 waits of 100 ms, about five
    // seconds; a shortfall then shows in the checks below.
    for (int nTry = 0; nTry < 50 && call.GetCounts().nDatagrams < 3; ++nTry) {
        struct pollfd pfd = {call.GetSocket(), POLLIN, 0};
        poll(&pfd, 1, 100);
        call.Drain();
    }
    EXPECT_EQ(call.GetCounts().nDatagrams, 3);
    EXPECT_EQ(call.GetCounts().nGaps, 0);
    call.Finish();
    // Finish must give up the socket, and -1 is how the call shows that it holds none.
    EXPECT_EQ(call.GetSocket(), -1);
}

// Regression: any local user could send audio into the phone's loopback port, and it was
// recorded and played as the page (48,000 of 79,840 samples were another user's). Only the
// relay is heard now: nothing before the phone reads the call, then only the source of the
// first datagram after the read; the rest is dropped, counted, and keeps no call alive.
TEST(PhoneCallSocketTest, TakesOnlyTheFirstSourceAfterTheRead)
{
    CallRecordInfo info;
    info.nCallId = 170002;
    info.strTransAddr = "127.0.0.1";
    info.nTransPort = 201;
    CPhoneCall call(1, info, "");
    std::string strError;
    ASSERT_EQ(call.OpenAudio(&strError), 0) << strError;
    struct sockaddr_in dest;
    std::memset(&dest, 0, sizeof(dest));
    dest.sin_family = AF_INET;
    dest.sin_port = htons(201);
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int nRelay = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int nIntruder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Shared by both senders, so numbers run 1 to 6 in sending order. The relay's two accepted
    // datagrams carry 3 and 5, and gaps are not checked here.
    uint16_t nSeq = 1;
    auto fnSend = [&](int nFd) {
        RtpInfo rtp;
        rtp.nSeq = nSeq++;
        uint8_t packet[12 + 160] = {};
        CRtpHeader::Write(rtp, packet, sizeof(packet));
        return sendto(nFd, packet, sizeof(packet), 0, reinterpret_cast<struct sockaddr*>(&dest),
                      sizeof(dest)) == static_cast<ssize_t>(sizeof(packet));
    };
    // Waits on the sum of both counters, since a datagram raises one or the other; the checks
    // afterwards tell how the total was split.
    auto fnDrainUntil = [&](long nTotal) {
        for (int nTry = 0; nTry < 50; ++nTry) {
            const CallCounts& c = call.GetCounts();
            if (c.nDatagrams + c.nForeign >= nTotal) break;
            struct pollfd pfd = {call.GetSocket(), POLLIN, 0};
            poll(&pfd, 1, 100);
            call.Drain();
        }
    };
    // Before the read: the intruder first, then even the relay's socket.
    ASSERT_TRUE(fnSend(nIntruder));
    ASSERT_TRUE(fnSend(nRelay));
    // No Drain runs before the next two checks, so ExpectRelay itself must empty the queue and
    // count both waiting datagrams as foreign.
    call.ExpectRelay();
    EXPECT_EQ(call.GetCounts().nForeign, 2);
    EXPECT_EQ(call.GetCounts().nDatagrams, 0);
    // After it: the relay's first datagram fixes the source.
    ASSERT_TRUE(fnSend(nRelay));
    // Alternating the senders shows that a datagram from nIntruder neither takes over the source
    // nor stops the relay's next one from being accepted.
    ASSERT_TRUE(fnSend(nIntruder));
    ASSERT_TRUE(fnSend(nRelay));
    ASSERT_TRUE(fnSend(nIntruder));
    // Two datagrams from before the read plus four after it.
    fnDrainUntil(6);
    EXPECT_EQ(call.GetCounts().nDatagrams, 2);
    // The two dropped at the read plus nIntruder's two after it; the relay's own early datagram is
    // one of them.
    EXPECT_EQ(call.GetCounts().nForeign, 4);
    EXPECT_NE(call.Summary().find("4 not from the relay (dropped)"), std::string::npos)
        << call.Summary();
    close(nRelay);
    close(nIntruder);
}

}  // namespace
