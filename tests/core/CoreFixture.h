// Test support (internal to tests/core): a handle whose MsgHandle thread the test runs itself,
// without Run (no network gate, no listen thread, no start-up pause), so that queue, dispatch,
// timers and the IPC boundary can be driven message by message. Logs are captured and every
// dispatch is recorded by DispatchTap.
//
// A fence is a message that OnBroadMessage warns about; once its dispatch is recorded, every
// message queued before it has been dispatched, and so has everything those queued in turn
// (handlers queue ahead of the fence only if they ran before it).
#ifndef TOLVANE_TESTS_CORE_COREFIXTURE_H
#define TOLVANE_TESTS_CORE_COREFIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <thread>

#include "CTolvaneHandle.h"
#include "DispatchTap.h"

class CoreFixture : public ::testing::Test {
protected:
    // The broadcast id of a fence: no handler takes it, so it is warned about and ignored.
    static const int32_t kFenceId = 0x00700001;

    void SetUp() override;
    void TearDown() override;

    // Runs the MsgHandle thread function on a thread of the test.
    void StartDispatcher();
    // Ends the loop as Stop does and joins the thread.
    void StopDispatcher();
    // Queues a fence with param1 nSeq and waits (bounded) until it is dispatched. True then.
    bool Fence(int32_t nSeq = 0);
    // The recorded calls without the fences.
    std::vector<TapCall> CallsWithoutFences();

    CTolvaneHandle* m_pHandle = nullptr;
    std::thread m_tDispatcher;
};

#endif
