// Channels whose listen socket could not be opened, and the descriptor budget of whole
// channels.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PagingFixture.h"
#include "cfg_store.h"
#include "zulog.h"

namespace {

// A socket of another process's kind on nPort, bound without SO_REUSEADDR: the port is taken.
int Squat(int nPort)
{
    int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in stAddr;
    std::memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(static_cast<uint16_t>(nPort));
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (nFd >= 0 && bind(nFd, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(nFd);
        nFd = -1;
    }
    return nFd;
}

class ListenRetryTest : public PagingFixture {};

// Regression: a channel whose listen socket could not be opened stayed dead for good: its port
// taken by another uid (still dead after the squatter left, and after a SIGHUP), or no route
// for the group. Every listen check now tries it again, and it serves as soon as it opens.
TEST_F(ListenRetryTest, AChannelThatCouldNotOpenIsServedOnceItCan)
{
    struct Case {
        const char* pName;
        std::function<bool()> fnBreak;
        std::function<bool()> fnMend;
    };
    int nSquatter = -1;
    const Case aCases[] = {
        {"its port taken by another socket",
         [&] { return (nSquatter = Squat(kChannels[0].nPort)) >= 0; },
         [&] { return close(nSquatter) == 0; }},
        {"no route for the group",
         [] { return std::system("ip route del 224.0.0.0/4 dev lo") == 0; },
         [] { return std::system("ip route add 224.0.0.0/4 dev lo") == 0; }},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        // Every socket of the case before goes, so that the channel is opened afresh.
        if (m_bStarted) {
            Configure({});
            Reload();
        }
        ASSERT_TRUE(c.fnBreak());
        ConfigureChannels(2);
        if (!m_bStarted) {
            Start();
        } else {
            Reload();
        }
        EXPECT_EQ(-1, State(0).nSocket);
        EXPECT_GE(CountLogStarting("OnConfigChanged", "Listen 239.10.0.1:5001 failed"), 1u);

        // Still broken: the check tries again, with its own line, and changes nothing else.
        Checks(1);
        EXPECT_EQ(-1, State(0).nSocket);
        EXPECT_GE(CountLogStarting("RetryMissingListen", "Listen 239.10.0.1:5001 failed"), 1u);

        ASSERT_TRUE(c.fnMend());
        Checks(1);
        ASSERT_GE(State(0).nSocket, 0);
        McastSender oSender("127.0.0.2");
        EXPECT_NE(-1, OpenTalkingCall(0, oSender));
        // Break the calls off for the next case.
        Command(MSG_HANGUP_CALL, State(0).nCallId);
    }
}

// Regression: with too few descriptors for every channel (ulimit -n 30, 20 channels), every
// listen socket was opened and no relay socket could be: 0 of 20 pages were served. Now as
// many whole channels as fit are opened, in priority order, the load says how many, and the
// listen checks open the rest once the limit allows. Regression too: a channel's control socket
// was left out of the budget, so that with a limit fitting three whole channels the control
// sockets of all six took the descriptors the relay sockets of those three needed. A channel
// with a control address counts it, and one beyond the fit gets no control socket either.
TEST_F(ListenRetryTest, TooFewDescriptorsOpenWholeChannelsInPriorityOrder)
{
    struct Case {
        const char* pName;
        bool bControl;  // every channel has a control address of its own (control.N)
    };
    const Case aCases[] = {{"listen and relay", false}, {"listen, relay and control", true}};
    // The fixture's three channels first (the sender of SendHandled knows those), then three
    // more.
    std::vector<std::string> vEntries;
    for (const TestChannel& stChannel : kChannels) vEntries.push_back(stChannel.Entry());
    for (int i = 0; i < 3; ++i) vEntries.push_back("239.10.1." + std::to_string(i + 1) + ":6100");
    const int kControlPort = 6200;  // channel i's control address: 239.10.2.<i+1>:<6200+i>
    Configure({});
    Start();
    McastSender oSender("127.0.0.2");
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(0));  // made before the limit is lowered, not used for the relay
    int nSeq = 1;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        for (int i = 0; i < 6; ++i) {
            const std::string strControl =
                "239.10.2." + std::to_string(i + 1) + ":" + std::to_string(kControlPort + i);
            if (c.bControl) cfg_set_string(CFG_SECTION_MULTICAST, 16 * i + 20, strControl.c_str());
        }
        const size_t nWarnedBefore =
            CountLog(ZU_LOG_LEVEL_WARN, "OnConfigChanged",
                     "3 of 6 channels can be served: raise the descriptor limit");

        struct rlimit stSaved;
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &stSaved));
        // Room below the limit for three whole channels and the budget's spare of two, no more.
        const int kFree = 2 + 3 * (c.bControl ? 3 : 2);
        int nLimit = 0;
        for (int nFree = 0; nFree < kFree && nLimit < 1024; ++nLimit) {
            if (fcntl(nLimit, F_GETFD) == -1) ++nFree;
        }
        struct rlimit stLow = stSaved;
        stLow.rlim_cur = static_cast<rlim_t>(nLimit);
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &stLow));

        Configure(vEntries);
        Reload();
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(i < 3, State(i).nSocket >= 0);
            EXPECT_EQ(c.bControl && i < 3 ? 1 : 0, BoundTo(kControlPort + i));
        }
        EXPECT_EQ(nWarnedBefore + 1,
                  CountLog(ZU_LOG_LEVEL_WARN, "OnConfigChanged",
                           "3 of 6 channels can be served: raise the descriptor limit"));
        EXPECT_EQ(0u, CountLogStarting("Reopen", "Control "));
        // Every channel that fits serves its page at once: each relay socket has its
        // descriptor. With control addresses, each page then ends on its sender's stop.
        int aCallId[3];
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            aCallId[i] = OpenTalkingCall(i, oSender, nSeq);
            nSeq += 10;
            EXPECT_NE(-1, aCallId[i]);
            EXPECT_GE(State(i).nTransSocket, 0);
        }
        // A network refresh while the three pages run makes the control set again with no
        // descriptor to spare: the old set goes first, and each stop still ends its page.
        Reload(CFG_SECTION_NETWORK);
        EXPECT_EQ(0u, CountLogStarting("Reopen", "Control "));
        const Bytes vStop = {0x69, 0x55, 0xb9, 0x8e, 0, 0, 0, 7};  // the 8-byte stop
        for (int i = 0; i < 3 && c.bControl; ++i) {
            SCOPED_TRACE(i);
            const std::string strGroup = "239.10.2." + std::to_string(i + 1);
            ASSERT_TRUE(oSender.Send(strGroup.c_str(), kControlPort + i, vStop));
            EXPECT_TRUE(m_phone.WaitCount(MSG_REPORT_DISCONNECT, aCallId[i], 1, 2000));
        }

        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &stSaved));
        Checks(1);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(State(i).nSocket, 0);
            EXPECT_EQ(c.bControl ? 1 : 0, BoundTo(kControlPort + i));
        }
        // Every socket goes before the next case.
        for (int i = 0; i < 3; ++i) Command(MSG_HANGUP_CALL, State(i).nCallId);
        for (int i = 0; i < 6; ++i) cfg_unset(CFG_SECTION_MULTICAST, 16 * i + 20);
        Configure({});
        Reload();
    }
}

}  // namespace
