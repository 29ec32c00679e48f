// What the listen pass asks the model for on every datagram: the channels behind the ready
// descriptors, the read set kept built between changes, and each channel's relay destination
// kept as a socket address.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CModelCall.h"
#include "ModelTestUtil.h"

namespace {

const int32_t kNodes = 5;

// A 1024-bit descriptor set in the platform's layout, as the wait leaves it.
std::vector<uint32_t> SetOf(const std::vector<int32_t>& vFds)
{
    std::vector<uint32_t> vSet(32, 0);
    for (int32_t nFd : vFds) vSet[nFd / 32] |= 1u << (nFd % 32);
    return vSet;
}

class ModelReadyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pModel = CModelCall::GetInstance();
        ASSERT_NE(nullptr, pModel);
        ConfigureEntries({"239.1.1.1:5000", "239.1.1.2:5001", "239.1.1.3:5002", "239.1.1.4:5003",
                          "239.1.1.5:5004"});
        pModel->LoadConfig();
        ASSERT_EQ(kNodes, pModel->GetListenDataListSize());
    }

    void SetChannels(const std::vector<int32_t>& vSockets, const std::vector<int32_t>& vActive)
    {
        for (int32_t i = 0; i < kNodes; i++) {
            pModel->SetSocketFd(i, vSockets[i]);
            pModel->SetActive(i, vActive[i]);
        }
    }

    std::vector<int32_t> Ready(const std::vector<int32_t>& vReadyFds, int32_t nMax = kNodes + 1)
    {
        std::vector<uint32_t> vSet = SetOf(vReadyFds);
        std::vector<int32_t> vIndexes(static_cast<size_t>(nMax), -7);
        int32_t nCount = pModel->GetReadyIndexes(vSet.data(), vIndexes.data(), nMax);
        vIndexes.resize(static_cast<size_t>(nCount));
        return vIndexes;
    }

    std::vector<uint32_t> BuiltSet(int32_t* pMaxFd)
    {
        std::vector<uint32_t> vSet(32, 0xFFFFFFFFu);
        *pMaxFd = pModel->BuildFdSets(vSet.data(), nullptr, nullptr);
        return vSet;
    }

    CModelCall* pModel = nullptr;
};

}  // namespace

// The pass must handle exactly the channels a walk over every index would (active, listen
// socket in the ready set), in list order, whatever order the descriptors have.
TEST_F(ModelReadyTest, ReadyChannelsAreThoseAWalkFindsInListOrder)
{
    const std::vector<int32_t> kAllActive = {1, 1, 1, 1, 1};
    struct Case {
        const char* pName;
        std::vector<int32_t> vSockets;
        std::vector<int32_t> vActive;
        std::vector<int32_t> vReadyFds;
        std::vector<int32_t> vExpected;
    } aCases[] = {
        {"descriptors in list order", {3, 4, 5, 6, 7}, kAllActive, {5, 7}, {2, 4}},
        {"descriptors against list order",
         {40, 3, 100, 7, 64},
         kAllActive,
         {3, 7, 40, 64, 100},
         {0, 1, 2, 3, 4}},
        {"one of two words", {40, 3, 100, 7, 64}, kAllActive, {100, 3}, {1, 2}},
        {"inactive channel", {3, 4, 5, 6, 7}, {1, 0, 1, 1, 1}, {4, 5}, {2}},
        // Not waited on (the read set takes nActive == 1 only), but handled when its bit is set.
        {"active flag other than 1", {3, 4, 5, 6, 7}, {2, 1, 1, 1, 1}, {3}, {0}},
        {"descriptor no channel holds", {3, 4, 5, 6, 7}, kAllActive, {9, 31}, {}},
        {"channels without sockets", {-1, -1, 5, -1, -1}, kAllActive, {5, 6}, {2}},
        {"lowest and highest descriptor", {1023, 0, 5, 6, 7}, kAllActive, {0, 1023}, {0, 1}},
        {"two channels on one descriptor", {3, 6, 5, 3, 7}, kAllActive, {3, 7}, {0, 3, 4}},
        {"nothing ready", {3, 4, 5, 6, 7}, kAllActive, {}, {}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        SetChannels(c.vSockets, c.vActive);
        EXPECT_EQ(c.vExpected, Ready(c.vReadyFds));
    }
}

TEST_F(ModelReadyTest, ReadyChannelsBeyondTheRoomGivenAreLeftOutFromTheHighestIndex)
{
    SetChannels({40, 3, 100, 7, 64}, {1, 1, 1, 1, 1});
    EXPECT_EQ((std::vector<int32_t>{0, 1}), Ready({3, 7, 40, 64, 100}, 2));
    SetChannels({3, 6, 5, 3, 7}, {1, 1, 1, 1, 1});
    EXPECT_EQ((std::vector<int32_t>{0, 1}), Ready({3, 5, 6, 7}, 2));
}

// The read set is kept built between passes; every write that changes which sockets are waited
// on must show in the next set and the next ready lookup, or a channel goes unheard (or a closed
// descriptor is waited on).
TEST_F(ModelReadyTest, TheKeptReadSetFollowsEveryChangeOfTheListenSockets)
{
    SetChannels({3, 4, 5, 6, 7}, {1, 1, 1, 1, 1});
    int32_t nMaxFd = 0;
    EXPECT_EQ(SetOf({3, 4, 5, 6, 7}), BuiltSet(&nMaxFd));
    EXPECT_EQ(7, nMaxFd);

    struct Step {
        const char* pName;
        void (*pfnChange)(CModelCall*);
        std::vector<int32_t> vWaited;
        int32_t nMaxFd;
        std::vector<int32_t> vReadyForAll;  // channels handled when every descriptor is ready
    } aSteps[] = {
        {"socket replaced",
         [](CModelCall* p) { p->SetSocketFd(4, 20); },
         {3, 4, 5, 6, 20},
         20,
         {0, 1, 2, 3, 4}},
        {"socket invalidated",
         [](CModelCall* p) { p->SetSocketInvalid(0); },
         {4, 5, 6, 20},
         20,
         {1, 2, 3, 4}},
        {"channel deactivated", [](CModelCall* p) { p->SetActive(4, 0); }, {4, 5, 6}, 6, {1, 2, 3}},
        {"last-list write changes nothing",
         [](CModelCall* p) { p->SetLastSocketFd(1, 30); },
         {4, 5, 6},
         6,
         {1, 2, 3}},
        // A reload to the entries 1..4 of before: UpdateListSmart carries each socket to its
        // entry's new position, and the current list loses the entry that had none.
        {"reload",
         [](CModelCall* p) {
             ConfigureEntries({"239.1.1.2:5001", "239.1.1.3:5002", "239.1.1.4:5003"});
             p->LoadConfig();
             p->UpdateListSmart();
             p->DestoryLastListenList();
         },
         {4, 5, 6},
         6,
         {0, 1, 2}},
        {"list destroyed", [](CModelCall* p) { p->DestoryListenList(); }, {}, -1, {}},
    };
    std::vector<int32_t> vEveryFd;
    for (int32_t nFd = 0; nFd < 32; nFd++) vEveryFd.push_back(nFd);
    for (const Step& s : aSteps) {
        SCOPED_TRACE(s.pName);
        s.pfnChange(pModel);
        EXPECT_EQ(SetOf(s.vWaited), BuiltSet(&nMaxFd));
        EXPECT_EQ(s.nMaxFd, nMaxFd);
        EXPECT_EQ(s.vReadyForAll, Ready(vEveryFd));
    }
}

// The relay sends to the node's kept socket address: it must name what the loopback address
// and port say after every write of either, as the conversion of the texts would.
TEST_F(ModelReadyTest, RelayDestinationFollowsTheLoopbackAddressAndPort)
{
    struct Step {
        const char* pName;
        void (*pfnChange)(CModelCall*);
        const char* pAddr;  // NULL: no destination
        int nPort;
    } aSteps[] = {
        {"as built", [](CModelCall*) {}, "127.0.0.1", 200},
        {"port written", [](CModelCall* p) { p->SetTransPort(0, 210); }, "127.0.0.1", 210},
        {"address written", [](CModelCall* p) { p->SetTransAddr(0, "127.0.0.5", 32); }, "127.0.0.5",
         210},
        {"port cut to 16 bits", [](CModelCall* p) { p->SetTransPort(0, 65536 + 205); }, "127.0.0.5",
         205},
        {"text that is no address", [](CModelCall* p) { p->SetTransAddr(0, "loopback", 32); },
         "255.255.255.255", 205},
        {"no port", [](CModelCall* p) { p->SetTransPort(0, -1); }, nullptr, 0},
        // The pool gives the next free port (200..204 are held by the five nodes).
        {"port taken on demand", [](CModelCall* p) { p->GetTransPort(0); }, "255.255.255.255", 205},
    };
    for (const Step& s : aSteps) {
        SCOPED_TRACE(s.pName);
        s.pfnChange(pModel);
        const struct sockaddr_in* pDest = pModel->GetTransDest(0);
        if (s.pAddr == nullptr) {
            EXPECT_EQ(nullptr, pDest);
            continue;
        }
        ASSERT_NE(nullptr, pDest);
        EXPECT_EQ(AF_INET, pDest->sin_family);
        EXPECT_EQ(s.nPort, ntohs(pDest->sin_port));
        char szText[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &pDest->sin_addr, szText, sizeof(szText));
        EXPECT_EQ(std::string(s.pAddr), szText);
    }
    EXPECT_EQ(nullptr, pModel->GetTransDest(kNodes));
}
