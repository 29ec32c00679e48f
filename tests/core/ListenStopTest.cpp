// A stop while the listen thread waits on an open listen socket (inside the private network
// namespace): the wait lasts up to 1.2 s, longer than the stop's one-second pause.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "CTolvaneHandle.h"
#include "CoreTestUtil.h"
#include "cfg_store.h"
#include "ipc_capture.h"
#include "tolvane/tolvane.h"

namespace {

const char* const kGroup = "239.10.0.1";
const int kPort = 5004;

// One RTP-looking datagram (version 2, payload type 0) to the group, from this namespace.
bool SendOneDatagram()
{
    int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    if (nFd < 0) return false;
    std::vector<unsigned char> vData(172, 0x55);
    vData[0] = 0x80;
    vData[1] = 0x00;
    struct sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(kPort);
    inet_pton(AF_INET, kGroup, &stTo.sin_addr);
    ssize_t n = sendto(nFd, vData.data(), vData.size(), 0,
                       reinterpret_cast<struct sockaddr*>(&stTo), sizeof(stTo));
    close(nFd);
    return n == static_cast<ssize_t>(vData.size());
}

bool ConnectReported()
{
    for (const IpcSent& s : IpcCaptureSent()) {
        if (s.nId == MSG_REPORT_CONNECT) return true;
    }
    return false;
}

}  // namespace

// Regression: the handle was released after the one-second pause while the listen thread still
// sat in its socket wait; the thread then took the freed resource lock.
TEST(ListenStopTest, StopWhileTheListenThreadWaitsOnItsSocketsJoinsItBeforeRelease)
{
    std::thread([] {}).join();  // the sanitizer's own thread, if any, before the baseline
    ZuLogCaptureBegin();
    IpcCaptureBegin();
    SetNetworkValid();
    cfg_set_string(CFG_SECTION_MULTICAST, 17, "239.10.0.1:5004");
    cfg_set_string(CFG_SECTION_MULTICAST, 16, "Zone 0");
    int nThreadsBefore = ThreadCount();

    ASSERT_EQ(TolvaneRun(), 0);
    // The start-up reload has opened the channel's listen socket.
    ASSERT_TRUE(
        WaitUntil([] { return ChannelAt(CTolvaneHandle::GetInstance(), 0).nSocket >= 0; }, 10000));
    // The connect report is sent by the listen thread, which then starts a new wait of 1.2 s
    // on the socket: the stop below comes at the start of that wait.
    ASSERT_TRUE(
        WaitUntil([] { return SendOneDatagram() && WaitUntil(ConnectReported, 300); }, 10000));

    EXPECT_EQ(TolvaneStop(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == nThreadsBefore; }, 5000));
    // A listen thread left running would by now have left its wait and touched the released
    // handle (reported by AddressSanitizer).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    IpcCaptureEnd();
    ZuLogCaptureEnd();
}
