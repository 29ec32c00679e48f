// The listen model's status: the state each channel shows, the channels from a listen index on,
// and the figures a reload keeps: a kept channel's follow it to its new node, a removed
// channel's stay in the totals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CModelCall.h"
#include "ModelTestUtil.h"

namespace {

// Counts nDatagrams RTP datagrams (in order) into listen index nIndex.
void Receive(CModelCall* pModel, int32_t nIndex, int nDatagrams)
{
    unsigned char aRtp[172] = {0x80, 0};
    for (int k = 0; k < nDatagrams; ++k) {
        aRtp[3] = static_cast<unsigned char>(k);
        pModel->GetStats(nIndex)->OnReceived(aRtp, sizeof(aRtp), (k + 1) * 20000000LL);
    }
}

struct Snapshot {
    TolvaneStatusHeader stHeader;
    std::vector<TolvaneChannelStatus> vChannels;
};

Snapshot Fill(CModelCall* pModel, int32_t nFirst, int32_t nMax)
{
    Snapshot snap;
    std::memset(&snap.stHeader, 0, sizeof(snap.stHeader));
    snap.vChannels.resize(nMax > 0 ? nMax : 1);
    const int32_t n = pModel->FillStatus(nFirst, &snap.stHeader, snap.vChannels.data(), nMax);
    snap.vChannels.resize(n > 0 ? n : 0);
    return snap;
}

TEST(ModelStatus, ReloadKeepsTheFiguresOfKeptChannelsAndTheTotalsOfRemovedOnes)
{
    CModelCall* pModel = CModelCall::GetInstance();
    const int64_t nTotalBefore = Fill(pModel, 0, 0).stHeader.stTotal.nReceived;
    ConfigureEntries({"239.1.1.1:5000", "239.1.1.2:5002"});
    pModel->LoadConfig();
    pModel->SetSocketFd(0, 7);
    pModel->SetSocketFd(1, 8);
    Receive(pModel, 0, 5);
    Receive(pModel, 1, 3);

    // The second entry goes, the first stays (as the second entry of the new list).
    ConfigureEntries({"239.1.1.3:5004", "239.1.1.1:5000"});
    pModel->LoadConfig();
    pModel->UpdateListSmart();
    pModel->SetLastSocketInvalid(1);
    pModel->DestoryLastListenList();

    Snapshot snap = Fill(pModel, 0, 8);
    ASSERT_EQ(snap.vChannels.size(), 2u);
    EXPECT_EQ(snap.vChannels[0].stCounters.nReceived, 0) << "a new channel starts at zero";
    EXPECT_EQ(snap.vChannels[1].stCounters.nReceived, 5) << "the kept channel keeps its figures";
    EXPECT_STREQ(snap.vChannels[1].szGroup, "239.1.1.1");
    EXPECT_EQ(snap.stHeader.stTotal.nReceived - nTotalBefore, 8)
        << "the removed channel's datagrams stay in the totals";
    EXPECT_EQ(snap.stHeader.nTotalChannels, 2);

    pModel->DestoryListenList();
}

TEST(ModelStatus, StatesAndTheChannelsFromAnIndex)
{
    CModelCall* pModel = CModelCall::GetInstance();
    ConfigureEntries({"239.1.1.1:5000", "239.1.1.2:5002", "239.1.1.3:5004"});
    pModel->LoadConfig();
    pModel->SetSocketFd(1, 8);
    pModel->SetSocketFd(2, 9);
    pModel->SetCallStatus(pModel->GetCallId(2), CALL_STATUS_HOLD);

    Snapshot snap = Fill(pModel, 0, 8);
    ASSERT_EQ(snap.vChannels.size(), 3u);
    const int32_t anWant[] = {TOLVANE_STATE_NOT_OPEN, TOLVANE_STATE_LISTENING, TOLVANE_STATE_HELD};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snap.vChannels[i].nIndex, i);
        EXPECT_EQ(snap.vChannels[i].nState, anWant[i]);
        EXPECT_EQ(snap.vChannels[i].nCallId, pModel->GetCallId(i));
        EXPECT_EQ(snap.vChannels[i].nPayloadType, -1);
    }
    snap = Fill(pModel, 1, 1);
    ASSERT_EQ(snap.vChannels.size(), 1u);
    EXPECT_EQ(snap.vChannels[0].nIndex, 1);
    EXPECT_EQ(snap.stHeader.nFirstIndex, 1);
    EXPECT_EQ(Fill(pModel, 3, 8).vChannels.size(), 0u);
    EXPECT_EQ(Fill(pModel, -1, 8).vChannels.size(), 3u) << "negative: from the start";

    pModel->DestoryListenList();
}

}  // namespace
