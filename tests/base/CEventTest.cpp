// CEvent: the wake-up of the dispatcher keeps a Set until Reset consumes it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CEvent.h"

namespace {

// Runs Wait on a thread; true when it returned within nTimeoutMs. If it did not, the event is
// set so that the thread can be joined.
bool WaitReturnsWithin(CEvent& cEvent, int nTimeoutMs)
{
    std::promise<void> cDone;
    std::future<void> cFuture = cDone.get_future();
    std::thread t([&] {
        cEvent.Wait();
        cDone.set_value();
    });
    bool bReturned =
        cFuture.wait_for(std::chrono::milliseconds(nTimeoutMs)) == std::future_status::ready;
    if (!bReturned) cEvent.Set();
    t.join();
    return bReturned;
}

}  // namespace

// Regression: a Set that comes before the Wait (a message queued while the dispatcher was busy)
// was lost with a bare condition variable, and the Wait blocked until the next message.
TEST(CEventTest, SetBeforeWaitIsNotLost)
{
    CEvent cEvent;
    cEvent.Set();
    EXPECT_TRUE(WaitReturnsWithin(cEvent, 5000));
    // Wait does not consume the wake-up; only Reset does.
    EXPECT_TRUE(WaitReturnsWithin(cEvent, 5000));
}

TEST(CEventTest, ResetClearsTheWakeUpAndSetFromAnotherThreadWakesTheWaiter)
{
    CEvent cEvent;
    cEvent.Set();
    cEvent.Reset();
    EXPECT_FALSE(WaitReturnsWithin(cEvent, 200));  // released by the helper's Set

    cEvent.Reset();
    std::thread tSetter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cEvent.Set();
    });
    EXPECT_TRUE(WaitReturnsWithin(cEvent, 5000));
    tSetter.join();
}
