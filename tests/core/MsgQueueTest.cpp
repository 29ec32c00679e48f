// The handle's message queue on its own: order, the copy of the caller's data, the bound the IPC
// boundary applies, and the folding of configuration changes. No handle, no thread: the queue is
// called as its owner calls it with the message lock held.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "CMsgQueue.h"
#include "tolvane/tolvane.h"

namespace {

// Empties the queue; the ids taken, in the order taken.
std::vector<int32_t> TakeAll(CMsgQueue& oQueue)
{
    std::vector<int32_t> vIds;
    while (MsgNode* pNode = oQueue.TakeHead()) {
        vIds.push_back(pNode->nId);
        CMsgQueue::FreeNode(pNode);
    }
    return vIds;
}

TEST(CMsgQueueTest, MessagesLeaveInTheOrderTheyCameWithACopyOfTheirData)
{
    struct Case {
        const char* pName;
        bool bData;     // a buffer is passed
        int32_t nLen;   // the length passed
        int32_t nKept;  // the node's nLen
    };
    const Case aCases[] = {
        {"data", true, 5, 5},
        {"one byte", true, 1, 1},
        {"length 0", true, 0, 0},
        {"negative length", true, -3, 0},
        {"no data, length 5", false, 5, 0},
    };
    unsigned char aBuf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CMsgQueue oQueue;
    for (size_t i = 0; i < sizeof(aCases) / sizeof(aCases[0]); ++i) {
        MsgNode* pNode = CMsgQueue::NewNode(static_cast<int32_t>(100 + i), 7, 8,
                                            aCases[i].bData ? aBuf : nullptr, aCases[i].nLen);
        ASSERT_NE(pNode, nullptr);
        oQueue.Append(pNode);
    }
    // The queue's copies do not follow the caller's buffer once the nodes are made.
    memset(aBuf, 0, sizeof(aBuf));

    for (size_t i = 0; i < sizeof(aCases) / sizeof(aCases[0]); ++i) {
        SCOPED_TRACE(aCases[i].pName);
        MsgNode* pNode = oQueue.TakeHead();
        ASSERT_NE(pNode, nullptr);
        EXPECT_EQ(pNode->nId, static_cast<int32_t>(100 + i));
        EXPECT_EQ(pNode->nParam1, 7);
        EXPECT_EQ(pNode->nParam2, 8);
        EXPECT_EQ(pNode->pNext, nullptr);
        EXPECT_EQ(pNode->nLen, aCases[i].nKept);
        if (aCases[i].nKept == 0) {
            EXPECT_EQ(pNode->pData, nullptr);
        } else {
            ASSERT_NE(pNode->pData, nullptr);
            const unsigned char aWant[5] = {1, 2, 3, 4, 5};
            EXPECT_EQ(memcmp(pNode->pData, aWant, static_cast<size_t>(aCases[i].nKept)), 0);
        }
        CMsgQueue::FreeNode(pNode);
    }
    EXPECT_TRUE(oQueue.IsEmpty());
    EXPECT_EQ(oQueue.TakeHead(), nullptr);
}

// Regression: a count or byte total that the queue's own steps (take, clear) did not give back
// would shut the IPC boundary for good once the peer had sent a queue's worth.
TEST(CMsgQueueTest, TheBoundCountsWhatIsQueuedAndComesBackAsItLeaves)
{
    CMsgQueue oQueue;
    for (int32_t i = 0; i < CMsgQueue::kMaxMsgs - 1; ++i) {
        oQueue.Append(CMsgQueue::NewNode(i, 0, 0, nullptr, 0));
    }
    EXPECT_FALSE(oQueue.IsFull(0)) << "one record short of the bound";
    oQueue.Append(CMsgQueue::NewNode(-1, 0, 0, nullptr, 0));
    EXPECT_TRUE(oQueue.IsFull(0)) << "at the bound";
    CMsgQueue::FreeNode(oQueue.TakeHead());
    EXPECT_FALSE(oQueue.IsFull(0)) << "a record taken makes room for one";
    oQueue.Clear();
    EXPECT_TRUE(oQueue.IsEmpty());

    // Bytes: one record holds all but 10 bytes of the bound.
    const int32_t nBig = static_cast<int32_t>(CMsgQueue::kMaxBytes - 10);
    std::vector<unsigned char> vBig(static_cast<size_t>(nBig), 0x5A);
    oQueue.Append(CMsgQueue::NewNode(1, 0, 0, vBig.data(), nBig));
    EXPECT_FALSE(oQueue.IsFull(10)) << "exactly up to the byte bound";
    EXPECT_TRUE(oQueue.IsFull(11)) << "one byte past it";
    CMsgQueue::FreeNode(oQueue.TakeHead());
    EXPECT_FALSE(oQueue.IsFull(static_cast<int32_t>(CMsgQueue::kMaxBytes)));
    oQueue.Append(CMsgQueue::NewNode(1, 0, 0, vBig.data(), nBig));
    oQueue.Clear();
    EXPECT_FALSE(oQueue.IsFull(static_cast<int32_t>(CMsgQueue::kMaxBytes))) << "after Clear";
}

TEST(CMsgQueueTest, OnlyAChangeOfSection19Or29FoldsAndOnlyIntoOneOfItsSectionStillQueued)
{
    struct Case {
        const char* pName;
        int32_t nId;
        int32_t nParam1;
        bool bFolded;
    };
    // Queued: a change of section 19, one of section 7, and a phone command with param1 29.
    const Case aCases[] = {
        {"section 19 again", MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, true},
        {"section 29, none queued", MSG_CONFIG_CHANGED, CFG_SECTION_NETWORK, false},
        {"another section", MSG_CONFIG_CHANGED, 7, false},
        {"another id with param1 19", MSG_HANGUP_CALL, CFG_SECTION_MULTICAST, false},
    };
    CMsgQueue oQueue;
    oQueue.Append(CMsgQueue::NewNode(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0));
    oQueue.Append(CMsgQueue::NewNode(MSG_CONFIG_CHANGED, 7, 0, nullptr, 0));
    oQueue.Append(CMsgQueue::NewNode(MSG_HANGUP_CALL, CFG_SECTION_NETWORK, 0, nullptr, 0));
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(oQueue.IsFoldedIntoQueued(c.nId, c.nParam1), c.bFolded);
    }

    // The change being handled is off the queue: one that comes meanwhile is queued.
    CMsgQueue::FreeNode(oQueue.TakeHead());
    EXPECT_FALSE(oQueue.IsFoldedIntoQueued(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST));
    // A change of section 29 folds into a queued one at the tail as well as at the head.
    oQueue.Append(CMsgQueue::NewNode(MSG_CONFIG_CHANGED, CFG_SECTION_NETWORK, 0, nullptr, 0));
    EXPECT_TRUE(oQueue.IsFoldedIntoQueued(MSG_CONFIG_CHANGED, CFG_SECTION_NETWORK));

    EXPECT_EQ(TakeAll(oQueue),
              (std::vector<int32_t>{MSG_CONFIG_CHANGED, MSG_HANGUP_CALL, MSG_CONFIG_CHANGED}));
}

}  // namespace
