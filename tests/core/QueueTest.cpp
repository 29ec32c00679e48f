// The message queue: order, copies of the data, messages queued by handlers, producers on
// several threads, and the end of the dispatch loop.
//
// A dispatched message shows by what its handler leaves: an id no handler takes by the warning
// that names it, a hang-up of a channel's call by the lines that name the call and its status.
// The data of a queued message is read by no handler; what the queue keeps of it shows in the
// byte bound (CoreFixture::QueueHoldsDataBytes).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "TimerNode.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// Ids of a group no handler takes: each is warned about by its own number.
const int32_t kUnknownBase = 0x00700000;

std::string Unknown(int32_t nId)
{
    return "OnBroadMessage: " + UnknownIdBody(nId);
}

std::string HangupSeen(int32_t nCallId, int32_t nStatus)
{
    return "OnHangupCall: " + HangupSeenBody(nCallId, nStatus);
}

typedef std::vector<std::string> Trail;

}  // namespace

TEST_F(CoreFixture, MessagesQueuedBeforeTheWakeUpAreDispatchedInQueueOrder)
{
    std::vector<int32_t> vCallIds = LoadChannels(m_pHandle, 3);
    ASSERT_EQ(vCallIds.size(), 3u);
    for (int i = 0; i < 3; ++i) SetChannel(m_pHandle, i, CALL_STATUS_INCOMING, 0);
    // param1 reaches the hang-up as the call id it names; param2 is read by no handler.
    ASSERT_EQ(m_pHandle->AddMsg(MSG_HANGUP_CALL, vCallIds[2], 31, nullptr, 0), 0);
    ASSERT_EQ(m_pHandle->AddMsg(kUnknownBase + 1, 10, 11, nullptr, 0), 0);
    ASSERT_EQ(m_pHandle->AddMsg(MSG_HANGUP_CALL, vCallIds[0], 21, nullptr, 0), 0);
    StartDispatcher();
    ASSERT_TRUE(Fence());

    EXPECT_EQ(DispatchTrail(),
              Trail({HangupSeen(vCallIds[2], CALL_STATUS_INCOMING), Unknown(kUnknownBase + 1),
                     HangupSeen(vCallIds[0], CALL_STATUS_INCOMING)}));
}

TEST_F(CoreFixture, DataIsCopiedWhenPresentAndDroppedOtherwise)
{
    struct Case {
        const char* pName;
        bool bWithBuffer;
        int32_t nLen;
        bool bExpectData;
    };
    const Case aCases[] = {
        {"buffer, len 5", true, 5, true},      {"buffer, len 1", true, 1, true},
        {"buffer, len 0", true, 0, false},     {"buffer, len -3", true, -3, false},
        {"no buffer, len 7", false, 7, false}, {"no buffer, len 0", false, 0, false},
    };
    // The caller's buffer is overwritten and freed right after AddMsg, before anything reads the
    // queue: what the queue holds is its own copy, of exactly the bytes handed over.
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        std::vector<unsigned char>* pBuf = new std::vector<unsigned char>(8, 0x40);
        void* pData = c.bWithBuffer ? pBuf->data() : nullptr;
        ASSERT_EQ(m_pHandle->AddMsg(kQuietId, 1, 0, pData, c.nLen), 0);
        std::memset(pBuf->data(), 0xEE, pBuf->size());
        delete pBuf;
        EXPECT_TRUE(QueueHoldsDataBytes(c.bExpectData ? c.nLen : 0));
        EXPECT_EQ(m_pHandle->DelAllMsg(), 0);
    }
}

// The hang-up queued behind the base tick must run before the listen check the tick makes due:
// the check, at the channel's last retry, ends its call (status back to CALL_STATUS_IDLE), so a
// hang-up that came after it would find an idle call and say so.
TEST_F(CoreFixture, MessageQueuedByAHandlerIsDispatchedInTheSamePassBehindEarlierOnes)
{
    std::vector<int32_t> vCallIds = LoadChannels(m_pHandle, 1);
    ASSERT_EQ(vCallIds.size(), 1u);
    SetChannel(m_pHandle, 0, CALL_STATUS_TALKING, 3);
    m_pHandle->SetTimer(TIMER_CHECK_LISTEN, 1);
    ASSERT_EQ(m_pHandle->AddMsg(MSG_BASE_TIMER, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(m_pHandle->AddMsg(MSG_HANGUP_CALL, vCallIds[0], 0, nullptr, 0), 0);
    StartDispatcher();
    ASSERT_TRUE(WaitUntil([&] { return ChannelAt(m_pHandle, 0).nRetryCnt == 0; }, 5000));
    ASSERT_TRUE(Fence());

    EXPECT_EQ(DispatchTrail(), Trail({HangupSeen(vCallIds[0], CALL_STATUS_TALKING),
                                      "OnHangupCall: " + HangupDoneBody(vCallIds[0])}));
    ChannelState s = ChannelAt(m_pHandle, 0);
    EXPECT_EQ(s.nStatus, CALL_STATUS_IDLE);
    EXPECT_EQ(s.nRetryCnt, 0);
}

TEST_F(CoreFixture, DelAllMsgFreesTheQueueAndOnAnEmptyQueueChangesNothing)
{
    std::vector<int32_t> vCallIds = LoadChannels(m_pHandle, 1);
    ASSERT_EQ(vCallIds.size(), 1u);
    SetChannel(m_pHandle, 0, CALL_STATUS_TALKING, 0);
    EXPECT_EQ(m_pHandle->DelAllMsg(), 0);
    unsigned char aData[16] = {1, 2, 3};
    ASSERT_EQ(m_pHandle->AddMsg(kUnknownBase + 1, 1, 0, aData, sizeof(aData)), 0);
    ASSERT_EQ(m_pHandle->AddMsg(MSG_HANGUP_CALL, vCallIds[0], 0, nullptr, 0), 0);
    EXPECT_EQ(m_pHandle->DelAllMsg(), 0);
    EXPECT_EQ(m_pHandle->DelAllMsg(), 0);
    // Nothing is counted against the bound any more.
    EXPECT_TRUE(QueueHoldsDataBytes(0));
    StartDispatcher();
    ASSERT_TRUE(Fence());
    EXPECT_TRUE(DispatchTrail().empty());
    EXPECT_EQ(ChannelAt(m_pHandle, 0).nStatus, CALL_STATUS_TALKING);
}

TEST_F(CoreFixture, AfterTheRunFlagIsClearedTheNextWakeUpEmptiesTheQueueAndEndsTheLoop)
{
    StartDispatcher();
    m_pHandle->SetRunFlag(0);
    // The first message wakes the dispatcher; the resource lock, held here, keeps its dispatch
    // waiting until all three are queued, so that the one wake-up finds all of them. (Without
    // it, a dispatcher fast enough, as under qemu-user on two cores, ended after the first.)
    m_pHandle->ResLock();
    for (int32_t i = 0; i < 3; ++i) {
        if (m_pHandle->AddMsg(kUnknownBase + i, i, 0, nullptr, 0) != 0) {
            m_pHandle->ResUnlock();
            FAIL() << "AddMsg " << i;
        }
    }
    m_pHandle->ResUnlock();
    ASSERT_TRUE(
        WaitForLines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread exit, tid = *", 1, 5000));
    m_tDispatcher.join();

    EXPECT_EQ(DispatchTrail(),
              Trail({Unknown(kUnknownBase), Unknown(kUnknownBase + 1), Unknown(kUnknownBase + 2)}));
}

TEST_F(CoreFixture, ProducersOnSeveralThreadsEachDispatchedOnceAndInOrder)
{
    // Together they fill the queue exactly to its bound, so that not one of them may be
    // refused even when the dispatcher has not taken anything yet. Producer p's n-th message
    // has the id kUnknownBase + 256 p + n, which its warning names.
    const int nProducers = 4;
    const int nPerProducer = CTolvaneHandle::kMaxQueuedMsgs / nProducers;
    StartDispatcher();

    std::atomic<bool> bGo(false);
    std::vector<std::thread> vThreads;
    for (int p = 0; p < nProducers; ++p) {
        vThreads.emplace_back([&, p] {
            while (!bGo.load()) std::this_thread::yield();
            unsigned char aData[4] = {static_cast<unsigned char>(p), 0, 0, 0};
            for (int n = 0; n < nPerProducer; ++n) {
                const int32_t nId = kUnknownBase + 256 * p + n;
                aData[1] = static_cast<unsigned char>(n & 0xFF);
                // Odd producers come in as the IPC service would deliver, even ones queue
                // directly.
                if (p % 2 == 0) {
                    m_pHandle->AddMsg(nId, n, 0, aData, sizeof(aData));
                } else {
                    unsigned char aRecord[IPC_MSG_HEADER_SIZE + 4];
                    IPC_MSG stMsg = {static_cast<int32_t>(sizeof(aRecord)), nId, IPC_ID_PHONE, n,
                                     0};
                    std::memcpy(aRecord, &stMsg, sizeof(stMsg));
                    std::memcpy(aRecord + IPC_MSG_HEADER_SIZE, aData, sizeof(aData));
                    TolvaneIpcHandle(reinterpret_cast<IPC_MSG*>(aRecord), nullptr);
                }
            }
        });
    }
    bGo.store(true);
    for (std::thread& t : vThreads) t.join();
    ASSERT_TRUE(Fence());

    std::vector<int> vNext(nProducers, 0);
    for (const std::string& strLine : DispatchTrail()) {
        int nId = 0;
        ASSERT_EQ(sscanf(strLine.c_str(), "OnBroadMessage: Unknown msg id %d", &nId), 1) << strLine;
        int p = (nId - kUnknownBase) / 256;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, nProducers);
        ASSERT_EQ((nId - kUnknownBase) % 256, vNext[p]) << "producer " << p;
        ++vNext[p];
    }
    for (int p = 0; p < nProducers; ++p) EXPECT_EQ(vNext[p], nPerProducer) << "producer " << p;
}

// Regression: a storm of network-change records cost one whole refresh per record (3.0 s of CPU
// every 10 s and lost datagrams). A change of section 19 or 29 that finds one of its section
// queued is folded into it; other sections, other ids and a change of the other section are
// queued as before.
TEST_F(CoreFixture, ConfigChangesFoldIntoAQueuedChangeOfTheirSection)
{
    struct Msg {
        int32_t nId;
        int32_t nParam1;
    };
    struct Case {
        const char* pName;
        std::vector<Msg> vMsgs;
        int nQueued;
    };
    const Case aCases[] = {
        {"1000 network changes", std::vector<Msg>(1000, Msg{MSG_CONFIG_CHANGED, 29}), 1},
        {"multicast, multicast", {{MSG_CONFIG_CHANGED, 19}, {MSG_CONFIG_CHANGED, 19}}, 1},
        {"multicast, network, multicast, network",
         {{MSG_CONFIG_CHANGED, 19},
          {MSG_CONFIG_CHANGED, 29},
          {MSG_CONFIG_CHANGED, 19},
          {MSG_CONFIG_CHANGED, 29}},
         2},
        {"another section twice", {{MSG_CONFIG_CHANGED, 5}, {MSG_CONFIG_CHANGED, 5}}, 2},
        {"another id with param 19", {{kQuietId, 19}, {kQuietId, 19}}, 2},
        {"network, command, network",
         {{MSG_CONFIG_CHANGED, 29}, {MSG_HANGUP_CALL, 29}, {MSG_CONFIG_CHANGED, 29}},
         2},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        for (const Msg& m : c.vMsgs) {
            ASSERT_EQ(0, m_pHandle->AddIpcMsg(m.nId, m.nParam1, 0, nullptr, 0));
        }
        EXPECT_EQ(c.nQueued, QueuedMessagesThenEmpty());
    }
}

// Once the queued change has been taken for handling, the next one is queued again: a change
// made while a reload runs is not lost to it.
TEST_F(CoreFixture, AChangeAfterTheQueuedOneWasDispatchedIsQueuedAgain)
{
    ASSERT_EQ(0, m_pHandle->AddIpcMsg(MSG_CONFIG_CHANGED, 5, 0, nullptr, 0));
    ASSERT_EQ(0, m_pHandle->AddIpcMsg(MSG_CONFIG_CHANGED, 29, 0, nullptr, 0));
    StartDispatcher();
    ASSERT_TRUE(Fence());
    StopDispatcher();
    ASSERT_EQ(0, m_pHandle->AddIpcMsg(MSG_CONFIG_CHANGED, 29, 0, nullptr, 0));
    EXPECT_EQ(1, QueuedMessagesThenEmpty());
}
