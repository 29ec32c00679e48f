// The message queue: order, copies of the data, messages queued by handlers, producers on
// several threads, and the end of the dispatch loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// An id of the phone's group beyond MSG_RESUME_CALL: routed to OnTolvaneMessage and ignored
// there without a log line, so it shows in the tap and nowhere else.
const int32_t kQuietId = 0x00250100;

}  // namespace

TEST_F(CoreFixture, MessagesQueuedBeforeTheWakeUpAreDispatchedInQueueOrder)
{
    ASSERT_EQ(m_pHandle->AddMsg(kQuietId + 3, 30, 31, nullptr, 0), 0);
    ASSERT_EQ(m_pHandle->AddMsg(kQuietId + 1, 10, 11, nullptr, 0), 0);
    ASSERT_EQ(m_pHandle->AddMsg(kQuietId + 2, 20, 21, nullptr, 0), 0);
    StartDispatcher();
    ASSERT_TRUE(Fence());

    std::vector<TapCall> vCalls = CallsWithoutFences();
    ASSERT_EQ(vCalls.size(), 3u);
    const int32_t aExpected[3][3] = {
        {kQuietId + 3, 30, 31}, {kQuietId + 1, 10, 11}, {kQuietId + 2, 20, 21}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vCalls[i].strHandler, "OnTolvaneMessage");
        EXPECT_EQ(vCalls[i].nId, aExpected[i][0]);
        EXPECT_EQ(vCalls[i].nParam1, aExpected[i][1]);
        EXPECT_EQ(vCalls[i].nParam2, aExpected[i][2]);
    }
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
    const size_t nCases = sizeof(aCases) / sizeof(aCases[0]);
    // Every case is queued before the dispatcher runs, and each caller's buffer is overwritten
    // and freed right after AddMsg: the handler must see the bytes as they were queued.
    for (size_t i = 0; i < nCases; ++i) {
        std::vector<unsigned char>* pBuf = new std::vector<unsigned char>(8);
        for (size_t k = 0; k < pBuf->size(); ++k)
            (*pBuf)[k] = static_cast<unsigned char>(0x40 + i * 8 + k);
        void* pData = aCases[i].bWithBuffer ? pBuf->data() : nullptr;
        ASSERT_EQ(m_pHandle->AddMsg(kQuietId, static_cast<int32_t>(i), 0, pData, aCases[i].nLen),
                  0);
        std::memset(pBuf->data(), 0xEE, pBuf->size());
        delete pBuf;
    }
    StartDispatcher();
    ASSERT_TRUE(Fence());

    std::vector<TapCall> vCalls = CallsWithoutFences();
    ASSERT_EQ(vCalls.size(), nCases);
    for (size_t i = 0; i < nCases; ++i) {
        SCOPED_TRACE(aCases[i].pName);
        const TapCall& c = vCalls[i];
        EXPECT_EQ(c.nParam1, static_cast<int32_t>(i));
        if (aCases[i].bExpectData) {
            EXPECT_FALSE(c.bDataNull);
            ASSERT_EQ(c.nLen, aCases[i].nLen);
            for (int32_t k = 0; k < c.nLen; ++k) {
                EXPECT_EQ(c.vData[k], static_cast<unsigned char>(0x40 + i * 8 + k));
            }
        } else {
            EXPECT_TRUE(c.bDataNull);
            EXPECT_EQ(c.nLen, 0);
        }
    }
}

TEST_F(CoreFixture, MessageQueuedByAHandlerIsDispatchedInTheSamePassBehindEarlierOnes)
{
    m_pHandle->SetTimer(21, 1);
    ASSERT_EQ(m_pHandle->AddMsg(MSG_BASE_TIMER, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(m_pHandle->AddMsg(kQuietId, 1, 0, nullptr, 0), 0);
    StartDispatcher();
    ASSERT_TRUE(WaitUntil([] { return TapCallsOf("OnTimer").size() == 2; }, 5000));
    ASSERT_TRUE(Fence());

    std::vector<TapCall> vCalls = CallsWithoutFences();
    ASSERT_EQ(vCalls.size(), 3u);
    EXPECT_EQ(vCalls[0].strHandler, "OnTimer");
    EXPECT_EQ(vCalls[0].nId, 0);
    EXPECT_EQ(vCalls[1].strHandler, "OnTolvaneMessage");
    EXPECT_EQ(vCalls[2].strHandler, "OnTimer");
    EXPECT_EQ(vCalls[2].nId, 21);
}

TEST_F(CoreFixture, DelAllMsgFreesTheQueueAndOnAnEmptyQueueChangesNothing)
{
    EXPECT_EQ(m_pHandle->DelAllMsg(), 0);
    unsigned char aData[16] = {1, 2, 3};
    ASSERT_EQ(m_pHandle->AddMsg(kQuietId, 1, 0, aData, sizeof(aData)), 0);
    ASSERT_EQ(m_pHandle->AddMsg(kQuietId, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(m_pHandle->DelAllMsg(), 0);
    EXPECT_EQ(m_pHandle->DelAllMsg(), 0);
    StartDispatcher();
    ASSERT_TRUE(Fence());
    EXPECT_TRUE(CallsWithoutFences().empty());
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
        if (m_pHandle->AddMsg(kQuietId, i, 0, nullptr, 0) != 0) {
            m_pHandle->ResUnlock();
            FAIL() << "AddMsg " << i;
        }
    }
    m_pHandle->ResUnlock();
    ASSERT_TRUE(
        WaitForLines(ZU_LOG_LEVEL_INFO, "MsgHandle", "MsgHandle thread exit, tid = *", 1, 5000));
    m_tDispatcher.join();

    std::vector<TapCall> vCalls = CallsWithoutFences();
    ASSERT_EQ(vCalls.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(vCalls[i].nParam1, i);
}

TEST_F(CoreFixture, ProducersOnSeveralThreadsEachDispatchedOnceAndInOrder)
{
    // Together they fill the queue exactly to its bound, so that not one of them may be
    // refused even when the dispatcher has not taken anything yet.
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
                aData[1] = static_cast<unsigned char>(n & 0xFF);
                // Odd producers come in as the IPC service would deliver (a phone command, whose
                // data is not queued), even ones queue directly.
                if (p % 2 == 0) {
                    m_pHandle->AddMsg(kQuietId + p, n, 0, aData, sizeof(aData));
                } else {
                    unsigned char aRecord[IPC_MSG_HEADER_SIZE + 4];
                    IPC_MSG stMsg = {static_cast<int32_t>(sizeof(aRecord)), kQuietId + p,
                                     IPC_ID_PHONE, n, 0};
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
    for (const TapCall& c : CallsWithoutFences()) {
        int p = c.nId - kQuietId;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, nProducers);
        ASSERT_EQ(c.nParam1, vNext[p]) << "producer " << p;
        if (p % 2 == 0) {
            ASSERT_EQ(c.nLen, 4);
            EXPECT_EQ(c.vData[0], p);
            EXPECT_EQ(c.vData[1], c.nParam1 & 0xFF);
        } else {
            EXPECT_TRUE(c.bDataNull);
            EXPECT_EQ(c.nLen, 0);
        }
        ++vNext[p];
    }
    for (int p = 0; p < nProducers; ++p) EXPECT_EQ(vNext[p], nPerProducer) << "producer " << p;
}
