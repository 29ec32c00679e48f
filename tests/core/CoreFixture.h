// Test support (internal to tests/core): a handle whose MsgHandle thread the test runs itself,
// without Run (no network gate, no listen thread, no start-up pause), so that queue, dispatch,
// timers and the IPC boundary can be driven message by message. Logs are captured.
//
// A fence is a message of an id no handler takes: OnBroadMessage warns about it, naming its id,
// and every fence has an id of its own. Once its line is logged, every message queued before it
// has been dispatched, and so has everything those queued in turn (handlers queue ahead of the
// fence only if they ran before it).
#ifndef TOLVANE_TESTS_CORE_COREFIXTURE_H
#define TOLVANE_TESTS_CORE_COREFIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include "CTolvaneHandle.h"

class CoreFixture : public ::testing::Test {
protected:
    // Fences take the ids kFenceBase + 1, + 2, ...: a group no handler and no test message uses.
    static constexpr int32_t kFenceBase = 0x00710000;
    // An id of the phone's group beyond MSG_RESUME_CALL: routed to OnTolvaneMessage and ignored
    // there without a line or any other effect. What the queue probes fill the queue with.
    static constexpr int32_t kQuietId = 0x00250100;

    void SetUp() override;
    void TearDown() override;

    // Runs the MsgHandle thread function on a thread of the test.
    void StartDispatcher();
    // Ends the loop as Stop does and joins the thread.
    void StopDispatcher();
    // Queues the next fence and waits (bounded) until it is dispatched. True then.
    bool Fence();

    // The lines that tell which messages reached a handler that logs them, in the order logged,
    // as "<tag>: <body>": the warnings of OnBroadMessage for ids no handler takes (the fences
    // left out) and the lines of OnHangupCall.
    std::vector<std::string> DispatchTrail();

    // ---- the queue's bound as a probe (REQUIRES: the dispatcher not running) ----
    // The number of messages waiting, found by handing the queue records of a peer (AddIpcMsg,
    // kQuietId, no data) until it refuses one at its bound. The queue is empty afterwards.
    int QueuedMessagesThenEmpty();
    // True when the messages waiting hold exactly nBytes of data: a peer's record with the rest
    // of the byte bound is taken, one with a byte more is refused. The taken record (kQuietId)
    // stays queued. REQUIRES also: far fewer than kMaxQueuedMsgs messages waiting.
    bool QueueHoldsDataBytes(int64_t nBytes);

    CTolvaneHandle* m_pHandle = nullptr;
    std::thread m_tDispatcher;
    int32_t m_nFences = 0;
};

#endif
