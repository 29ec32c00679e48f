// One listen list on its own, with nodes built by hand: what the model cannot show through its
// configuration load (two nodes with one call id, a list emptied by a move), and the carry-over
// of a channel's state from the last list into the new one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CListenList.h"

namespace {

struct NodeSpec {
    const char* pAddr;
    int32_t nPort;
    int32_t nSocket;
    int32_t nCallId;
    std::vector<uint32_t> vSources;
};

// A node as the model builds one (calloc'd, owning a calloc'd record), which the list frees.
TolvaneDataNode* MakeNode(const NodeSpec& stSpec)
{
    TolvaneDataNode* pNode = static_cast<TolvaneDataNode*>(calloc(1, sizeof(TolvaneDataNode)));
    pNode->nActive = 1;
    pNode->nSocket = stSpec.nSocket;
    pNode->nTransSocket = -1;
    pNode->nPort = stSpec.nPort;
    pNode->nTransPort = -1;
    std::strncpy(pNode->szAddr, stSpec.pAddr, sizeof(pNode->szAddr) - 1);
    for (uint32_t nSource : stSpec.vSources) pNode->aSources[pNode->nSourceCount++] = nSource;
    pNode->pCallData = static_cast<CallData*>(calloc(1, sizeof(CallData)));
    pNode->pCallData->nCallId = stSpec.nCallId;
    pNode->pCallData->nCallStatus = CALL_STATUS_IDLE;
    return pNode;
}

// Links the nodes in order and hands them to pList.
std::vector<TolvaneDataNode*> Fill(CListenList* pList, const std::vector<NodeSpec>& vSpecs)
{
    std::vector<TolvaneDataNode*> vNodes;
    for (const NodeSpec& stSpec : vSpecs) {
        vNodes.push_back(MakeNode(stSpec));
        if (vNodes.size() > 1) vNodes[vNodes.size() - 2]->pNext = vNodes.back();
    }
    pList->Adopt(vNodes.empty() ? nullptr : vNodes[0], static_cast<int32_t>(vNodes.size()));
    return vNodes;
}

int64_t Received(const TolvaneDataNode* pNode)
{
    TolvaneStatusCounters stTotal;
    std::memset(&stTotal, 0, sizeof(stTotal));
    pNode->oStats.AddTo(&stTotal);
    return stTotal.nReceived;
}

std::vector<uint32_t> SetOf(const std::vector<int32_t>& vFds)
{
    std::vector<uint32_t> vSet(CListenReadSet::kSetWords, 0);
    for (int32_t nFd : vFds) vSet[nFd / 32] |= 1u << (nFd % 32);
    return vSet;
}

std::vector<uint32_t> Copied(CListenList* pList, int32_t* pMaxFd)
{
    std::vector<uint32_t> vSet(CListenReadSet::kSetWords, 0xFFFFFFFFu);
    *pMaxFd = pList->CopyReadSet(vSet.data());
    return vSet;
}

}  // namespace

// Every index names its own node through the index and through the cursor, and nothing names a
// node past either end.
TEST(ListenList, IndexLookupNamesTheNodeAtEachPosition)
{
    CListenList oList;
    std::vector<TolvaneDataNode*> vNodes = Fill(&oList, {{"239.0.0.1", 5000, 3, 1, {}},
                                                         {"239.0.0.2", 5001, 4, 2, {}},
                                                         {"239.0.0.3", 5002, 5, 3, {}}});
    ASSERT_EQ(3, oList.Size());
    EXPECT_EQ(vNodes[0], oList.Head());
    for (int32_t i : {2, 0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vNodes[i], oList.Node(i));
        ASSERT_EQ(1, oList.IsValidIndex(i));
        EXPECT_EQ(vNodes[i], oList.Node(i));
        EXPECT_EQ(5000 + i, oList.GetPort(i));
    }
    for (int32_t i : {-1, 3, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, oList.IsValidIndex(i));
        EXPECT_EQ(nullptr, oList.Node(i));
        EXPECT_EQ(-1, oList.GetPort(i));
    }
}

// Regression guard for the cursor's short cut: with two nodes holding one call id, the answer is
// the first node from the head, even while the cursor stands on the second.
TEST(ListenList, DuplicateCallIdsAreAnsweredFromTheHead)
{
    CListenList oList;
    std::vector<TolvaneDataNode*> vNodes = Fill(&oList, {{"239.0.0.1", 5000, 3, 7, {}},
                                                         {"239.0.0.2", 5001, 4, 7, {}},
                                                         {"239.0.0.3", 5002, 5, 9, {}}});
    EXPECT_FALSE(oList.CallIdsUnique());
    ASSERT_EQ(1, oList.IsValidIndex(1));
    EXPECT_EQ(vNodes[0]->pCallData, oList.FindCallData(7));
    ASSERT_EQ(1, oList.IsValidIndex(2));
    EXPECT_EQ(vNodes[2]->pCallData, oList.FindCallData(9));
    EXPECT_EQ(nullptr, oList.FindCallData(8));

    CListenList oUnique;
    Fill(&oUnique, {{"239.0.0.1", 5000, 3, 7, {}}, {"239.0.0.2", 5001, 4, 8, {}}});
    EXPECT_TRUE(oUnique.CallIdsUnique());
}

// Regression guard for a reload: the list the nodes were moved out of must answer nothing, from
// its cursor, its index or its kept read set (a kept set would have the wait watch descriptors
// the list no longer holds), while the list they went to answers for all of them.
TEST(ListenList, TakeFromLeavesTheSourceEmptyInEveryWay)
{
    CListenList oCurrent;
    CListenList oLast;
    std::vector<TolvaneDataNode*> vNodes =
        Fill(&oCurrent, {{"239.0.0.1", 5000, 3, 1, {}}, {"239.0.0.2", 5001, 40, 2, {}}});
    int32_t nMaxFd = 0;
    ASSERT_EQ(SetOf({3, 40}), Copied(&oCurrent, &nMaxFd));
    ASSERT_EQ(1, oCurrent.IsValidIndex(1));

    oLast.TakeFrom(&oCurrent);
    EXPECT_EQ(0, oCurrent.Size());
    EXPECT_EQ(nullptr, oCurrent.Head());
    EXPECT_EQ(nullptr, oCurrent.Node(1));
    EXPECT_EQ(0, oCurrent.IsValidIndex(0));
    EXPECT_EQ(nullptr, oCurrent.FindCallData(2));
    EXPECT_EQ(SetOf({}), Copied(&oCurrent, &nMaxFd));
    EXPECT_EQ(-1, nMaxFd);

    EXPECT_EQ(2, oLast.Size());
    EXPECT_EQ(vNodes[1], oLast.Node(1));
    EXPECT_EQ(vNodes[1]->pCallData, oLast.FindCallData(2));
    EXPECT_EQ(SetOf({3, 40}), Copied(&oLast, &nMaxFd));
    EXPECT_EQ(40, nMaxFd);

    // A write through the list that holds the nodes shows in its next set.
    EXPECT_EQ(0, oLast.SetSocketInvalid(0));
    EXPECT_EQ(SetOf({40}), Copied(&oLast, &nMaxFd));
}

// A channel carried over keeps its listen socket, call status, senders and figures; whether its
// socket must be joined again depends on its source filter alone.
TEST(ListenList, CarryOverMovesTheChannelAndFlagsAChangedSourceFilter)
{
    const uint32_t nA = 0x0A000001u;
    const uint32_t nB = 0x0A000002u;
    struct Case {
        const char* pName;
        std::vector<uint32_t> vOldSources;
        std::vector<uint32_t> vNewSources;
        int32_t nSourcesChanged;
    } aCases[] = {
        {"no filter either side", {}, {}, 0},
        {"same filter", {nA, nB}, {nA, nB}, 0},
        {"filter added", {}, {nA}, 1},
        {"filter removed", {nA}, {}, 1},
        {"other sender, same count", {nA}, {nB}, 1},
        {"same senders, other order", {nA, nB}, {nB, nA}, 1},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        CListenList oLast;
        CListenList oCurrent;
        std::vector<TolvaneDataNode*> vOld =
            Fill(&oLast, {{"239.0.0.9", 6000, -1, 1, {}}, {"Group.A", 5000, 7, 2, c.vOldSources}});
        vOld[1]->pCallData->nCallStatus = CALL_STATUS_TALKING;
        vOld[1]->pSrcAddrList = static_cast<SrcAddrNode*>(calloc(1, sizeof(SrcAddrNode)));
        unsigned char aRtp[12] = {0x80, 0};
        vOld[1]->oStats.OnReceived(aRtp, sizeof(aRtp), 1000000);
        std::vector<TolvaneDataNode*> vNew = Fill(
            &oCurrent, {{"239.0.0.8", 6001, -1, 3, {}}, {"group.a", 5000, -1, 4, c.vNewSources}});
        int32_t nMaxFd = 0;
        ASSERT_EQ(SetOf({}), Copied(&oCurrent, &nMaxFd));

        EXPECT_EQ(1, oCurrent.CarryOverFrom(&oLast));
        EXPECT_EQ(7, vNew[1]->nSocket);
        EXPECT_EQ(CALL_STATUS_TALKING, vNew[1]->pCallData->nCallStatus);
        EXPECT_NE(nullptr, vNew[1]->pSrcAddrList);
        EXPECT_EQ(1, Received(vNew[1]));
        EXPECT_EQ(c.nSourcesChanged, vNew[1]->nSourcesChanged);
        EXPECT_EQ(4, vNew[1]->pCallData->nCallId) << "the call id stays with its node";
        EXPECT_EQ(-1, vNew[0]->nSocket);

        EXPECT_EQ(-1, vOld[1]->nSocket);
        EXPECT_EQ(CALL_STATUS_IDLE, vOld[1]->pCallData->nCallStatus);
        EXPECT_EQ(nullptr, vOld[1]->pSrcAddrList);
        EXPECT_EQ(0, Received(vOld[1]));
        // The new list's kept read set follows the socket it was given.
        EXPECT_EQ(SetOf({7}), Copied(&oCurrent, &nMaxFd));
    }
}
