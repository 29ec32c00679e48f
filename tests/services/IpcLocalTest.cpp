// The in-process IPC transport: delivery on the service's thread, the capture, broadcasts and
// unregistering.
#include "ipc.h"
#include "ipc_capture.h"
#include "ipc_host.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "IpcTestUtil.h"

// Registers receivers in the test's own process and sends records to them, with an IpcInbox
// collecting what arrives. Delivery runs on another thread, so the tests wait with a bound before
// they look at results. Registration is state of the whole process: the first id registered
// becomes the sender of plain sends, and one unregister drops all ids, so a test has to unregister
// before the next one starts. The capture records sends on the calling side, whether or not a
// receiver exists.
TEST(IpcLocal, SendReachesReceiverOnServiceThreadInOrder)
{
    IpcInbox inbox;
    ASSERT_EQ(ipc_register(4, IpcInbox::Receive, &inbox), 0);
    ASSERT_EQ(ipc_register(1, IpcInbox::Receive, &inbox), 0);
    unsigned char aData[1780];
    for (size_t i = 0; i < sizeof(aData); ++i) {
        aData[i] = static_cast<unsigned char>(i);
    }
    EXPECT_EQ(ipc_send(1, 0x00240001, 170001, 0, aData, sizeof(aData)), 0);
    memset(aData, 0, sizeof(aData));  // the service took its copy before returning
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ipc_send(1, 0x00240002, i, 7, nullptr, 0), 0);
    }
    // One record with data and 50 without. The assertion stops the test here if some are missing,
    // because the indexes below rely on them.
    ASSERT_EQ(inbox.WaitFor(51), 51u);
    std::vector<IpcGot> v = inbox.Got();
    // The length counts the header of 20 bytes as well as the data.
    EXPECT_EQ(v[0].nLen, 20 + 1780);
    EXPECT_EQ(v[0].nId, 0x00240001);
    EXPECT_EQ(v[0].nFrom, 4) << "the first id registered is the sender id";
    EXPECT_EQ(v[0].nParam1, 170001);
    ASSERT_EQ(v[0].vData.size(), 1780u);
    // The pattern wraps at 256, so the last byte is 1779 - 6 * 256 = 243. A zero here would mean
    // that the record still pointed into the cleared array.
    EXPECT_EQ(v[0].vData[1779], static_cast<unsigned char>(1779));
    EXPECT_NE(v[0].tid, std::this_thread::get_id());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(v[i + 1].nLen, 20);
        EXPECT_EQ(v[i + 1].nParam1, i);
        EXPECT_EQ(v[i + 1].nParam2, 7);
    }
    ipc_unregister();
}

TEST(IpcLocal, UnregisteredDestinationFailsButIsCaptured)
{
    IpcCaptureBegin();
    int nValue = 5;
    // errno says "nobody has this id", as between processes: a caller that keeps records for
    // a busy receiver (errno EAGAIN) must not keep them for an absent one.
    errno = EAGAIN;
    EXPECT_EQ(ipc_send(1, 0x00240002, 170003, 0, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = EAGAIN;
    EXPECT_EQ(ipc_send_from(3, 1, 0x00240001, 1, 2, &nValue, sizeof(nValue)), -1);
    EXPECT_EQ(errno, ENOENT);
    // A broadcast that finds no receiver still succeeds, unlike a send to an absent id.
    EXPECT_EQ(ipc_broadcast(1, 19, 0, nullptr, 0), 0);
    IpcCaptureEnd();
    EXPECT_EQ(ipc_send(1, 9, 0, 0, nullptr, 0), -1);  // not captured any more
    std::vector<IpcSent> v = IpcCaptureSent();
    // The two failed sends and the broadcast; the send after the end of the capture is not among
    // them.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].nDest, 1);
    EXPECT_EQ(v[0].nId, 0x00240002);
    EXPECT_EQ(v[0].nParam1, 170003);
    EXPECT_TRUE(v[0].vData.empty());
    EXPECT_EQ(v[1].nFrom, 3);
    ASSERT_EQ(v[1].vData.size(), sizeof(int));
    // A broadcast is captured with destination -1.
    EXPECT_EQ(v[2].nDest, -1);
    EXPECT_EQ(v[2].nParam1, 19);
}

// Ids start at 1, so 0 and negative ids are refused both for registering and as destinations. Data
// may be null only with length 0.
TEST(IpcLocal, BadArgumentsAreRefused)
{
    IpcInbox inbox;
    int n = 0;
    EXPECT_EQ(ipc_register(0, IpcInbox::Receive, &inbox), -1);
    EXPECT_EQ(ipc_register(-2, IpcInbox::Receive, &inbox), -1);
    EXPECT_EQ(ipc_register(1, nullptr, &inbox), -1);
    ASSERT_EQ(ipc_register(1, IpcInbox::Receive, &inbox), 0);
    EXPECT_EQ(ipc_register(1, IpcInbox::Receive, &inbox), -1) << "twice";
    EXPECT_EQ(ipc_send(-1, 5, 0, 0, nullptr, 0), -1) << "a send is never a broadcast";
    EXPECT_EQ(ipc_send_from(4, 0, 5, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(ipc_send(1, 5, 0, 0, nullptr, 4), -1);
    EXPECT_EQ(ipc_send(1, 5, 0, 0, &n, -1), -1);
    // Only an int stands behind this pointer, so the length has to be refused before any data is
    // read.
    EXPECT_EQ(ipc_send(1, 5, 0, 0, &n, IPC_MAX_RECORD), -1) << "longer than a record";
    // The largest data that fits: the header takes its share of IPC_MAX_RECORD, so the whole
    // record comes out at exactly that limit.
    std::vector<unsigned char> vMax(IPC_MAX_RECORD - IPC_MSG_HEADER_SIZE);
    EXPECT_EQ(ipc_send(1, 5, 0, 0, vMax.data(), static_cast<int>(vMax.size())), 0);
    EXPECT_EQ(inbox.WaitFor(1), 1u);
    EXPECT_EQ(inbox.Got()[0].nLen, IPC_MAX_RECORD);
    ipc_unregister();
}

TEST(IpcLocal, BroadcastReachesEveryLocalReceiver)
{
    IpcInbox aInbox[3];
    const int anIds[3] = {4, 1, 7};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ipc_register(anIds[i], IpcInbox::Receive, &aInbox[i]), 0);
    }
    // The sender id 9 is not registered here; the call takes it as given.
    EXPECT_EQ(ipc_broadcast_from(9, 1, 19, 0, nullptr, 0), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(anIds[i]);
        ASSERT_EQ(aInbox[i].WaitFor(1), 1u);
        EXPECT_EQ(aInbox[i].Got()[0].nFrom, 9);
        EXPECT_EQ(aInbox[i].Got()[0].nParam1, 19);
    }
    ipc_unregister();
}

namespace {

// Set by the delivery thread and polled by the test thread, hence atomic. The first tells that the
// receiver was entered, the second counts the runs that finished.
std::atomic<int> g_nInSlowReceiver{0};
std::atomic<int> g_nSlowDone{0};

// The sleep is long enough for the test to call unregister while this receiver still runs and the
// later records are still queued.
void SlowReceiver(IPC_MSG*, void*)
{
    g_nInSlowReceiver = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_nSlowDone.fetch_add(1);
}

}  // namespace

TEST(IpcLocal, UnregisterStopsDeliveryAndWaitsForTheRunningReceiver)
{
    IpcCaptureBegin();
    ASSERT_EQ(ipc_register(4, SlowReceiver, nullptr), 0);
    for (int i = 0; i < 5; ++i) {
        ipc_send(4, 1, i, 0, nullptr, 0);
    }
    // Waits up to 1 s for the first record to be in the receiver; unregistering earlier would not
    // test the wait for a running one.
    for (int i = 0; i < 200 && g_nInSlowReceiver.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(g_nInSlowReceiver.load(), 1);
    EXPECT_EQ(ipc_unregister(), 0);
    // The receiver that ran has returned; the four queued records are dropped.
    EXPECT_EQ(g_nSlowDone.load(), 1);
    EXPECT_EQ(ipc_send(4, 1, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(ipc_unregister(), 0) << "a second unregister is harmless";
    // Both calls are counted, also the second one, which had nothing left to unregister.
    EXPECT_EQ(IpcCaptureUnregisterCount(), 2);

    IpcInbox inbox;
    ASSERT_EQ(ipc_register(1, IpcInbox::Receive, &inbox), 0) << "registering again works";
    EXPECT_EQ(ipc_send(1, 1, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(inbox.WaitFor(1), 1u);
    EXPECT_EQ(inbox.Got()[0].nFrom, 1) << "own id is the first registered since unregister";
    ipc_unregister();
}

namespace {

std::atomic<int> g_nUnregisteredFromReceiver{0};

// Runs on the delivery thread, where unregister cannot wait for that thread to end. The flag is
// set after the call, so a 1 shows that it returned.
void UnregisteringReceiver(IPC_MSG*, void*)
{
    ipc_unregister();
    g_nUnregisteredFromReceiver = 1;
}

}  // namespace

TEST(IpcLocal, UnregisterFromAReceiverDoesNotDeadlock)
{
    // Fault guarded against: a delivery thread joining itself (an exception, or a hang).
    IpcInbox inbox;
    ASSERT_EQ(ipc_register(4, UnregisteringReceiver, nullptr), 0);
    ASSERT_EQ(ipc_register(1, IpcInbox::Receive, &inbox), 0);
    ipc_send(4, 1, 0, 0, nullptr, 0);
    // Polls for at most 2 s, so a hang in the receiver fails the test instead of blocking it here.
    for (int i = 0; i < 400 && g_nUnregisteredFromReceiver.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(g_nUnregisteredFromReceiver.load(), 1);
    // Id 1 is gone too, although the receiver of id 4 made the call.
    EXPECT_EQ(ipc_send(1, 1, 0, 0, nullptr, 0), -1);
}

TEST(IpcLocal, SendersOnManyThreadsWhileUnregistering)
{
    // Fault guarded against: a send racing with unregister posting into a freed endpoint.
    IpcInbox inbox;
    ASSERT_EQ(ipc_register(1, IpcInbox::Receive, &inbox), 0);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vSenders;
    for (int t = 0; t < 4; ++t) {
        vSenders.emplace_back([&bStop, t]() {
            // The results of the sends are ignored, since they fail once the id is gone.
            for (int i = 0; i < 5000 && !bStop.load(); ++i) {
                ipc_send(1, 2, t, i, &i, sizeof(i));
            }
        });
    }
    // Lets traffic start first, so that unregister falls among the up to 20000 sends.
    inbox.WaitFor(100);
    ipc_unregister();
    // Set only after unregister, so the senders go on across it. They use bStop by reference and
    // must be joined before it goes out of scope.
    bStop = true;
    for (std::thread& th : vSenders) {
        th.join();
    }
    EXPECT_GE(inbox.Got().size(), 1u);
}
