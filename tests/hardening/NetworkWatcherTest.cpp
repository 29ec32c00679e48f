// The daemon's network watcher: a burst of kernel changes (an interface made, addressed, given
// a route) gives one announcement once it is over, and the announcement is the
// configuration-changed broadcast for the network section from the configuration service's id.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "CConfigService.h"
#include "CNetworkWatcher.h"
#include "ipc_capture.h"
#include "tolvane/tolvane.h"
#include "zulog_capture.h"

namespace {

bool Ip(const std::string& strArgs)
{
    return std::system(("ip " + strArgs + " >/dev/null 2>&1").c_str()) == 0;
}

// Announcements the watcher asks for within nMs.
int CountAnnouncements(CNetworkWatcher& oWatcher, int nMs)
{
    int n = 0;
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (std::chrono::steady_clock::now() < tEnd) {
        struct pollfd stPoll = {oWatcher.GetFd(), POLLIN, 0};
        if (poll(&stPoll, 1, 20) == 1 && oWatcher.TakeEvents()) ++n;
    }
    return n;
}

TEST(NetworkWatcherTest, BurstOfChangesGivesOneAnnouncement)
{
    ZuLogCaptureSetQuiet(true);
    ZuLogCaptureBegin();
    CNetworkWatcher oWatcher;
    std::string strError;
    ASSERT_EQ(0, oWatcher.Open(&strError)) << strError;
    EXPECT_EQ(0, CountAnnouncements(oWatcher, 400)) << "announced without a change";

    ASSERT_TRUE(Ip("link add tvw0 type veth peer name tvw1"));
    ASSERT_TRUE(Ip("addr add 192.0.2.1/24 dev tvw0"));
    ASSERT_TRUE(Ip("link set tvw1 up"));
    ASSERT_TRUE(Ip("link set tvw0 up"));
    ASSERT_TRUE(Ip("route replace 224.0.0.0/4 dev tvw0"));
    EXPECT_EQ(1, CountAnnouncements(oWatcher, 1500));

    // The interface deleted: another change, another announcement.
    ASSERT_TRUE(Ip("link del tvw0"));
    EXPECT_EQ(1, CountAnnouncements(oWatcher, 1500));

    IpcCaptureBegin();
    EXPECT_EQ(0, CNetworkWatcher::Announce());
    std::vector<IpcSent> vSent = IpcCaptureSent();
    ASSERT_EQ(1u, vSent.size());
    EXPECT_EQ(IPC_ID_CONFIG, vSent[0].nFrom);
    EXPECT_EQ(-1, vSent[0].nDest);
    EXPECT_EQ(MSG_CONFIG_CHANGED, vSent[0].nId);
    EXPECT_EQ(CFG_SECTION_NETWORK, vSent[0].nParam1);
    IpcCaptureEnd();
    ZuLogCaptureEnd();
}

}  // namespace
