// Internal: the listen model's part of the status record: one entry per channel of the current
// list, with the totals since the model was made. Resource lock held, like every member.
#include <time.h>

#include "CModelCall.h"
#include "ModelText.h"
#include "StatusRecord.h"
#include "zulib.h"

namespace {

int64_t WallMs()
{
    struct timespec stNow;
    if (clock_gettime(CLOCK_REALTIME, &stNow) != 0) return 0;
    return static_cast<int64_t>(stNow.tv_sec) * 1000 + stNow.tv_nsec / 1000000;
}

}  // namespace

int32_t CModelCall::ChannelState(const TolvaneDataNode* pNode)
{
    if (pNode->nSocket < 0 || pNode->nActive == 0) return TOLVANE_STATE_NOT_OPEN;
    switch (pNode->pCallData != nullptr ? pNode->pCallData->nCallStatus : CALL_STATUS_IDLE) {
        case CALL_STATUS_INCOMING: return TOLVANE_STATE_INCOMING;
        case CALL_STATUS_TALKING: return TOLVANE_STATE_TALKING;
        case CALL_STATUS_HOLD: return TOLVANE_STATE_HELD;
        case CALL_STATUS_FINISHED: return TOLVANE_STATE_HUNG_UP;
        default: return TOLVANE_STATE_LISTENING;
    }
}

// Walks the list from its head rather than through the accessors, so that the cursors, which
// the listen pass relies on between its lookups, are left where they were.
int32_t CModelCall::FillStatus(int32_t nFirst, TolvaneStatusHeader* pHeader,
                               TolvaneChannelStatus* aOut, int32_t nMax)
{
    if (pHeader == nullptr || aOut == nullptr || nMax < 0) return -1;
    pHeader->nFirstIndex = nFirst;
    pHeader->nTotalChannels = m_oCurrent.Size();
    pHeader->nNowMs = CChannelStats::NowNs() / 1000000;
    pHeader->nStartMs = nStatsStartNs / 1000000;
    pHeader->nWallMs = WallMs();
    pHeader->stTotal = stRetired;

    int32_t nWritten = 0;
    int32_t nIndex = 0;
    for (TolvaneDataNode* pNode = m_oCurrent.Head(); pNode != nullptr;
         pNode = pNode->pNext, ++nIndex) {
        pNode->oStats.AddTo(&pHeader->stTotal);
        if (nIndex < nFirst || nWritten >= nMax) continue;
        TolvaneChannelStatus* pOut = &aOut[nWritten++];
        zu_memset(pOut, 0, sizeof(*pOut));
        pOut->nIndex = nIndex;
        pOut->nState = ChannelState(pNode);
        pOut->nPort = pNode->nPort;
        pOut->nTransPort = pNode->nTransPort;
        ModelCopyText(pOut->szGroup, pNode->szAddr, sizeof(pOut->szGroup));
        if (pNode->pCallData != nullptr) {
            pOut->nPriority = pNode->pCallData->nPriority;
            pOut->nCallId = pNode->pCallData->nCallId;
            pOut->nCallStatus = pNode->pCallData->nCallStatus;
            ModelCopyText(pOut->szLabel, pNode->pCallData->szLabel, sizeof(pOut->szLabel));
        }
        pNode->oStats.Fill(pOut);
    }
    return nWritten;
}
