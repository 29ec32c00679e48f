// The phone takes IPC id 1 again when its socket is removed under it: a restart of the daemon's
// service used to make the runtime directory anew and leave the phone deaf ("not delivered")
// until it was restarted too.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "HostHarness.h"

namespace {

const Channel LOBBY = {"239.255.31.2:6102", "Lobby"};

TEST(PhoneRetakeTest, RemovedSocketIsBoundAgainAndThePhoneHearsTheNextPage)
{
    CHostHarness host;
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    ASSERT_TRUE(host.StartDaemon());
    ASSERT_TRUE(host.StartPhone());
    const std::string strSocket = host.IpcDir() + "/1.sock";
    ASSERT_EQ(unlink(strSocket.c_str()), 0);
    EXPECT_TRUE(host.Phone().WaitForText("taking the id again", WAIT_EVENT_MS))
        << host.Phone().Log();
    EXPECT_TRUE(host.Phone().WaitForText("IPC id 1 in " + host.IpcDir() + " again", WAIT_EVENT_MS))
        << host.Phone().Log();
    EXPECT_EQ(access(strSocket.c_str(), F_OK), 0);

    host.StartPage({"--duration", "2", LOBBY.strEntry});
    EXPECT_TRUE(host.Phone().WaitForText("read call", WAIT_EVENT_MS)) << host.Phone().Log();
    EXPECT_TRUE(host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS)) << host.Phone().Log();
    std::string strWhy;
    EXPECT_TRUE(host.StopAll(&strWhy)) << strWhy;
}

}  // namespace
