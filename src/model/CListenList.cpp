// CListenList: a listen list's nodes and index, moving them between lists, freeing them, the
// carry-over of listen sockets across a reload, and the lookups that the inline ones of the
// header leave out of line. The per-node setters are in CListenListAccessors.cpp.
#include "CListenList.h"

#include <stdlib.h>
#include <string.h>

#include "CSrtpSession.h"
#include "LogTag.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// The index of a list of nNodes nodes: entry i is the node at listen index i. NULL for an empty
// list, and when there is no memory (lookups then walk the list; the warning is LoadConfig's,
// the load being what builds a list).
TolvaneDataNode** BuildListIndex(TolvaneDataNode* pFirst, int32_t nNodes)
{
    if (pFirst == nullptr || nNodes <= 0) {
        return nullptr;
    }
    TolvaneDataNode** ppIndex = static_cast<TolvaneDataNode**>(
        malloc(sizeof(TolvaneDataNode*) * static_cast<size_t>(nNodes)));
    if (ppIndex == nullptr) {
        zu_log_warn(TOLVANE_LOG_PREFIX "No memory for the index of %d nodes, lookups walk the list",
                    "LoadConfig", __LINE__, nNodes);
        return nullptr;
    }
    int32_t i = 0;
    for (TolvaneDataNode* pNode = pFirst; pNode != nullptr && i < nNodes; pNode = pNode->pNext) {
        ppIndex[i++] = pNode;
    }
    return ppIndex;
}

// True when no two nodes of the list carry the same call id. Run once per load over a list of
// at most CModelCall::kMaxListenNodes nodes (in practice the 20 the pools allow).
bool AreCallIdsUnique(const TolvaneDataNode* pFirst)
{
    for (const TolvaneDataNode* pNode = pFirst; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->pCallData == nullptr) {
            continue;
        }
        for (const TolvaneDataNode* pLater = pNode->pNext; pLater != nullptr;
             pLater = pLater->pNext) {
            if (pLater->pCallData != nullptr &&
                pLater->pCallData->nCallId == pNode->pCallData->nCallId) {
                return false;
            }
        }
    }
    return true;
}

bool IsKeyMatched(const TolvaneDataNode* pLast, const TolvaneDataNode* pCur)
{
    return pCur->nSocket < 0 && pLast->nSocket >= 0 && pLast->nActive == pCur->nActive &&
           pLast->nProtocol == pCur->nProtocol && pLast->nPort == pCur->nPort &&
           zu_strcasecmp(pLast->szAddr, pCur->szAddr) == 0;
}

// The listen socket, the call status and the source list move; the relay socket, loopback port,
// call id and retry count stay with their nodes (an open relay socket is closed with the last
// list by the caller). Its debug line carries its own name as the tag.
int32_t MoveSocketInfo(TolvaneDataNode* pFrom, TolvaneDataNode* pTo)
{
    if (pFrom->pCallData == nullptr || pTo->pCallData == nullptr) {
        return -1;
    }
    pTo->nSocket = pFrom->nSocket;
    pTo->pCallData->nCallStatus = pFrom->pCallData->nCallStatus;
    pTo->pSrcAddrList = pFrom->pSrcAddrList;
    pTo->nSourcesChanged =
        pFrom->nSourceCount != pTo->nSourceCount ||
        memcmp(pFrom->aSources, pTo->aSources,
               sizeof(pFrom->aSources[0]) * static_cast<size_t>(pTo->nSourceCount)) != 0;
    // The figures follow the channel, not the node; the old node keeps none to retire.
    pTo->oStats = pFrom->oStats;
    pFrom->oStats = CChannelStats();
    zu_log_debug(TOLVANE_LOG_PREFIX "Update Form (%d->%d) nSocket = %d, status = %d",
                 TOLVANE_LOG_HERE, pFrom->pCallData->nCallId, pTo->pCallData->nCallId, pTo->nSocket,
                 pTo->pCallData->nCallStatus);
    pFrom->nSocket = -1;
    pFrom->pCallData->nCallStatus = CALL_STATUS_IDLE;
    pFrom->pSrcAddrList = nullptr;
    return 0;
}

}  // namespace

CListenList::CListenList()
    : m_pHead(nullptr),
      m_nSize(0),
      m_ppIndex(nullptr),
      m_nCursorIndex(-1),
      m_pCursorNode(nullptr),
      m_bCallIdsUnique(true),
      m_oReadSet()
{
}

CListenList::~CListenList()
{
    Destroy(nullptr);
}

void CListenList::ResetCursor()
{
    m_nCursorIndex = -1;
    m_pCursorNode = nullptr;
}

void CListenList::Adopt(TolvaneDataNode* pNodes, int32_t nNodes)
{
    m_pHead = pNodes;
    m_nSize = nNodes;
    m_ppIndex = BuildListIndex(m_pHead, m_nSize);
    m_bCallIdsUnique = AreCallIdsUnique(m_pHead);
    ResetCursor();
    m_oReadSet.MarkStale();
}

void CListenList::TakeFrom(CListenList* pOther)
{
    m_pHead = pOther->m_pHead;
    m_nSize = pOther->m_nSize;
    m_ppIndex = pOther->m_ppIndex;
    m_bCallIdsUnique = pOther->m_bCallIdsUnique;
    ResetCursor();
    m_oReadSet.MarkStale();
    pOther->m_pHead = nullptr;
    pOther->m_nSize = 0;
    pOther->m_ppIndex = nullptr;
    pOther->m_bCallIdsUnique = true;
    pOther->ResetCursor();
    pOther->m_oReadSet.MarkStale();
}

void CListenList::Destroy(TolvaneStatusCounters* pRetired)
{
    TolvaneDataNode* pNode = m_pHead;
    while (pNode != nullptr) {
        TolvaneDataNode* pNext = pNode->pNext;
        if (pRetired != nullptr) pNode->oStats.AddTo(pRetired);
        free(pNode->pCallData);
        delete pNode->pSrtp;
        DelAllSrcAddrList(pNode->pSrcAddrList);
        free(pNode);
        pNode = pNext;
    }
    m_pHead = nullptr;
    m_nSize = 0;
    free(m_ppIndex);
    m_ppIndex = nullptr;
    m_bCallIdsUnique = true;
    ResetCursor();
    m_oReadSet.MarkStale();
}

void CListenList::DelAllSrcAddrList(SrcAddrNode* pSrcHead)
{
    while (pSrcHead != nullptr) {
        SrcAddrNode* pNext = pSrcHead->pNext;
        free(pSrcHead);
        pSrcHead = pNext;
    }
}

// Each node here takes at most one socket (a node that has one no longer matches), and of
// several matching last nodes the first in list order wins. The lines carry UpdateListSmart's
// tag: the carry-over is that member's step of a reload.
int32_t CListenList::CarryOverFrom(CListenList* pLast)
{
    int32_t nCarried = 0;
    for (TolvaneDataNode* pFrom = pLast->m_pHead; pFrom != nullptr; pFrom = pFrom->pNext) {
        for (TolvaneDataNode* pTo = m_pHead; pTo != nullptr; pTo = pTo->pNext) {
            if (IsKeyMatched(pFrom, pTo)) {
                zu_log_debug(TOLVANE_LOG_PREFIX "Last(%d-%s-%d) => Cur(%d-%s-%d)",
                             "UpdateListSmart", __LINE__, pFrom->nSocket, pFrom->szAddr,
                             pFrom->nPort, pTo->nSocket, pTo->szAddr, pTo->nPort);
                if (MoveSocketInfo(pFrom, pTo) == 0) nCarried++;
                m_oReadSet.MarkStale();
                pLast->m_oReadSet.MarkStale();
                break;
            }
        }
    }
    return nCarried;
}

int32_t CListenList::ValidateIndex(int32_t nIndex)
{
    TolvaneDataNode* pNode = nIndex >= 0 ? FindNode(nIndex) : nullptr;
    if (pNode == nullptr) {
        ResetCursor();
        return 0;
    }
    m_nCursorIndex = nIndex;
    m_pCursorNode = pNode;
    return 1;
}

// The node at position nIndex: from the index (constant time) or, without one, continuing from
// the cursor when nIndex lies beyond it and walking from the head otherwise.
TolvaneDataNode* CListenList::FindNode(int32_t nIndex) const
{
    if (nIndex < 0) {
        return nullptr;
    }
    if (m_ppIndex != nullptr) {
        return nIndex < m_nSize ? m_ppIndex[nIndex] : nullptr;
    }
    TolvaneDataNode* pNode = m_pHead;
    int32_t nCount = 0;
    if (m_pCursorNode != nullptr && m_nCursorIndex < nIndex) {
        pNode = m_pCursorNode->pNext;
        nCount = m_nCursorIndex + 1;
    }
    for (; pNode != nullptr && nCount < nIndex; pNode = pNode->pNext) {
        ++nCount;
    }
    return pNode;
}

CallData* CListenList::WalkCallData(int32_t nCallId) const
{
    for (TolvaneDataNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->pCallData != nullptr && pNode->pCallData->nCallId == nCallId) {
            return pNode->pCallData;
        }
    }
    return nullptr;
}
