// The kept read set on its own: which nodes go into the waited set and which into the ready map,
// the descriptors it cannot hold, and what Clear and the stale flag leave.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CListenReadSet.h"

namespace {

TolvaneDataNode NodeWith(int32_t nSocket, int32_t nActive)
{
    TolvaneDataNode stNode;
    std::memset(&stNode, 0, sizeof(stNode));
    stNode.nSocket = nSocket;
    stNode.nActive = nActive;
    return stNode;
}

// The ready indices when every descriptor of the set is ready.
std::vector<int32_t> ReadyForAll(const CListenReadSet& oSet, const TolvaneDataNode* pHead)
{
    std::vector<uint32_t> vAll(CListenReadSet::kSetWords, 0xFFFFFFFFu);
    std::vector<int32_t> vIndexes(8, -7);
    vIndexes.resize(static_cast<size_t>(oSet.ReadyIndexes(pHead, vAll.data(), vIndexes.data(), 8)));
    return vIndexes;
}

}  // namespace

// Active flag 1 is waited on and handled; any other non-zero flag is handled when ready but not
// waited on; 0, or no socket, is neither; a descriptor past the set is left out of both.
TEST(ListenReadSet, AddPlacesEachNodeByItsFlagAndDescriptor)
{
    struct Case {
        const char* pName;
        int32_t nSocket;
        int32_t nActive;
        int32_t nLeftOut;  // Add's answer
        bool bWaited;
        bool bHandled;
    } aCases[] = {
        {"active", 5, 1, 0, true, true},
        {"descriptor 0", 0, 1, 0, true, true},
        {"highest descriptor", 1023, 1, 0, true, true},
        {"flag other than 1", 5, 2, 0, false, true},
        {"inactive", 5, 0, 0, false, false},
        {"no socket", -1, 1, 0, false, false},
        {"beyond the set", 1024, 1, 1, false, false},
        {"beyond the set, not waited on", 4000, 2, 0, false, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        CListenReadSet oSet;
        EXPECT_TRUE(oSet.IsStale());
        oSet.Clear();
        EXPECT_FALSE(oSet.IsStale());
        TolvaneDataNode stNode = NodeWith(c.nSocket, c.nActive);
        EXPECT_EQ(c.nLeftOut, oSet.Add(&stNode, 0));
        EXPECT_EQ(c.bWaited ? 1 : 0, oSet.IsSet(c.nSocket));
        EXPECT_EQ(c.bWaited ? c.nSocket : -1, oSet.MaxFd());
        std::vector<uint32_t> vCopy(CListenReadSet::kSetWords, 0xFFFFFFFFu);
        EXPECT_EQ(oSet.MaxFd(), oSet.CopyTo(vCopy.data()));
        std::vector<uint32_t> vExpected(CListenReadSet::kSetWords, 0);
        if (c.bWaited) vExpected[c.nSocket / 32] = 1u << (c.nSocket % 32);
        EXPECT_EQ(vExpected, vCopy);
        EXPECT_EQ(c.bHandled ? std::vector<int32_t>{0} : std::vector<int32_t>{},
                  ReadyForAll(oSet, &stNode));
    }
}

// A set that is cleared and built again names only what it was given since: nothing of the
// nodes before survives in the waited set, the highest descriptor or the ready map.
TEST(ListenReadSet, ClearForgetsEverythingAddedBefore)
{
    CListenReadSet oSet;
    oSet.Clear();
    TolvaneDataNode aNodes[3] = {NodeWith(900, 1), NodeWith(4, 1), NodeWith(4, 1)};
    aNodes[0].pNext = &aNodes[1];
    aNodes[1].pNext = &aNodes[2];
    for (int32_t i = 0; i < 3; i++) oSet.Add(&aNodes[i], i);
    ASSERT_EQ(900, oSet.MaxFd());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), ReadyForAll(oSet, &aNodes[0]));

    oSet.MarkStale();
    EXPECT_TRUE(oSet.IsStale());
    oSet.Clear();
    EXPECT_FALSE(oSet.IsStale());
    for (int32_t nFd : {900, 4}) {
        SCOPED_TRACE(nFd);
        EXPECT_EQ(0, oSet.IsSet(nFd));
    }
    EXPECT_EQ(-1, oSet.MaxFd());
    // The two nodes on descriptor 4 made the set walk the list; a cleared set must not.
    TolvaneDataNode stOnly = NodeWith(7, 1);
    EXPECT_EQ(std::vector<int32_t>{}, ReadyForAll(oSet, &aNodes[0]));
    oSet.Add(&stOnly, 0);
    EXPECT_EQ(std::vector<int32_t>{0}, ReadyForAll(oSet, &stOnly));
    EXPECT_EQ(0, oSet.IsSet(-1));
    EXPECT_EQ(0, oSet.IsSet(CListenReadSet::kSetSize));
}
