// Network changes under the running service: a configuration-changed message for
// CFG_SECTION_NETWORK (what the daemon's network watcher broadcasts) makes the service close and
// reopen every listen socket. The multicast route is carried by a veth interface made after the
// namespace check; the groups are sent from that interface's own address with loop-back on, so
// the service receives them through the membership it holds on that interface. After every
// return of the network, each channel receives again within one second, no socket is left
// behind, and the page that was being sent throughout is relayed again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "HardeningFixture.h"
#include "zulog.h"

namespace {

const char* const kSenderAddr = "192.0.2.1";  // the veth end that carries the route

class NetworkChangeTest : public HardeningFixture {
protected:
    static bool Ip(const std::string& strArgs)
    {
        return std::system(("ip " + strArgs + " >/dev/null 2>&1").c_str()) == 0;
    }
    static void AddLink()
    {
        ASSERT_TRUE(Ip("link add tvh0 type veth peer name tvh1"));
        ASSERT_TRUE(Ip("addr add 192.0.2.1/24 dev tvh0"));
        ASSERT_TRUE(Ip("addr add 192.0.2.2/24 dev tvh1"));
        ASSERT_TRUE(Ip("link set tvh1 up"));
        ASSERT_TRUE(Ip("link set tvh0 up"));
    }
    static void AddRoute() { ASSERT_TRUE(Ip("route replace 224.0.0.0/4 dev tvh0")); }

    void SetUp() override
    {
        HardeningFixture::SetUp();
        ASSERT_TRUE(Ip("route del 224.0.0.0/4 dev lo"));
        AddLink();
        m_phone.SetAutoRead(true);
    }

    // The network is back: announce it as the network watcher does, then every channel must
    // take a datagram within one second, and channel 0's page must reach its loopback port.
    void ExpectServedAfterReturn()
    {
        auto tBack = std::chrono::steady_clock::now();
        Reload(CFG_SECTION_NETWORK);
        McastSender oSender(kSenderAddr);  // the interface is new: so is the sender's socket
        auto tDeadline = tBack + std::chrono::seconds(1);
        for (int c = 0; c < 2; ++c) {
            WithModel([&](CModelCall* pModel) { pModel->SetRetryCnt(c, 2); });
            bool bTaken = false;
            while (!bTaken && std::chrono::steady_clock::now() < tDeadline) {
                oSender.Send(kChannels[c].pGroup, kChannels[c].nPort, MakeRtp(8, ++m_nSeq, 172));
                bTaken = WaitUntil([&] { return State(c).nRetryCnt == 0; }, 20);
            }
            ASSERT_TRUE(bTaken) << "channel " << c << " deaf one second after the network returned";
        }
        // The page on channel 0 is relayed again (reported anew first if the outage ended it).
        Bytes vGot;
        bool bRelayed = false;
        while (!bRelayed &&
               std::chrono::steady_clock::now() < tDeadline + std::chrono::seconds(1)) {
            Bytes vSent = MakeRtp(8, ++m_nSeq, 172);
            oSender.Send(kChannels[0].pGroup, kChannels[0].nPort, vSent);
            bRelayed = m_sink.Recv(&vGot, 20) && vGot.size() == vSent.size();
        }
        EXPECT_TRUE(bRelayed) << "the page is not relayed after the network returned";
        while (m_sink.Recv(&vGot, 0)) {}
    }

    // Starts the service on channels 0 and 1 and opens the page on channel 0.
    void StartWithPage()
    {
        ConfigureChannels(2);
        ASSERT_EQ(0, StartService());
        ASSERT_TRUE(m_sink.Open(State(0).nTransPort));
    }

    LoopbackSink m_sink;
    int m_nSeq = 0;
};

TEST_F(NetworkChangeTest, LinkDownAndUpHundredTimes)
{
    AddRoute();
    StartWithPage();
    ExpectServedAfterReturn();
    const int nSockets = CountSockets();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        ASSERT_TRUE(Ip("link set tvh0 down"));
        ASSERT_TRUE(Ip("link set tvh0 up"));
        AddRoute();  // the kernel drops the route with the link; the network service restores it
        ExpectServedAfterReturn();
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(nSockets, CountSockets());
    }
}

// Regression: once the interface that carried a membership was deleted and created again, the
// listen socket stayed joined to nothing and the channel never received a page again.
TEST_F(NetworkChangeTest, InterfaceDeletedAndCreatedAgainFiftyTimes)
{
    AddRoute();
    StartWithPage();
    ExpectServedAfterReturn();
    const int nSockets = CountSockets();
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        ASSERT_TRUE(Ip("link del tvh0"));
        AddLink();
        AddRoute();
        ExpectServedAfterReturn();
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(nSockets, CountSockets());
    }
    // Neither the start-up load nor any refresh failed to open a channel.
    EXPECT_EQ(0u, CountLogStarting("OnConfigChanged", "Listen ") +
                      CountLogStarting("RefreshListen", "Listen "));
}

// Regression: a join with INADDR_ANY fails while there is no multicast route, and the entry was
// tried again only at the next change of the channel configuration.
TEST_F(NetworkChangeTest, StartWithoutRouteThenRouteAdded)
{
    StartWithPage();
    EXPECT_EQ(2u,
              CountLog(ZU_LOG_LEVEL_WARN, "OnConfigChanged", "Listen 239.10.0.1:5001 failed") +
                  CountLog(ZU_LOG_LEVEL_WARN, "OnConfigChanged", "Listen 239.10.0.2:5002 failed"));
    EXPECT_EQ(-1, State(0).nSocket);
    // A refresh while the route is still missing fails the same way, under the refresh's name.
    Reload(CFG_SECTION_NETWORK);
    EXPECT_EQ(2u,
              CountLog(ZU_LOG_LEVEL_WARN, "RefreshListen", "Listen 239.10.0.1:5001 failed") +
                  CountLog(ZU_LOG_LEVEL_WARN, "RefreshListen", "Listen 239.10.0.2:5002 failed"));
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_INFO, "RefreshListen",
                           "Network changed, 0 of 2 listen sockets opened again"));
    AddRoute();
    ExpectServedAfterReturn();
    // The page was reported once its datagrams arrived, and the phone's read made it relayed.
    EXPECT_EQ(1u, m_phone.Count(MSG_REPORT_CONNECT, State(0).nCallId));
    // The refresh logs under its own name, not under the handler that dispatched it.
    EXPECT_EQ(1u, CountLog(ZU_LOG_LEVEL_INFO, "RefreshListen",
                           "Network changed, 2 of 2 listen sockets opened again"));
    EXPECT_EQ(0u, CountLogStarting("OnConfigChanged", "Network changed"));
}

}  // namespace
