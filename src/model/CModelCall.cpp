// CModelCall: the singleton, the two lists, the configuration load and the carrying over of
// listen sockets across a reload. Per-node accessors are in CModelCallAccessors.cpp (the hot
// ones inline in CModelCallInline.h), call records and source lists in CModelCallRecords.cpp,
// the read set in CModelCallReadSet.cpp, the status entries in CModelCallStatus.cpp, node
// building in CModelCallNode.cpp.
#include "CModelCall.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "CSrtpSession.h"
#include "IdPools.h"
#include "LogTag.h"
#include "Singleton.h"
#include "cfg.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// How many configuration entries one load reads at the most (see LoadConfig).
const int32_t kMaxEntriesRead = CModelCall::kMaxListenNodes;

// Both worker threads call GetInstance and either may come first; the mutex makes the creation
// happen once, the atomic lets later calls skip the mutex. A POSIX mutex, statically
// initialised: std::mutex::lock may throw, and nothing may throw out of the library.
pthread_mutex_t g_mtxInstance = PTHREAD_MUTEX_INITIALIZER;

// The cursor rule shared by both lists: answer from the cursor when it already names nIndex;
// else take the node from the list's index (constant time) or, when the list has no index,
// continue from the cursor when nIndex lies beyond it and walk from the head otherwise. Either
// way the answer is the node at position nIndex, and the cursor moves only when one is found.
TolvaneDataNode* FindWithCursor(TolvaneDataNode* pHead, TolvaneDataNode* const* ppIndex,
                                int32_t nSize, int32_t* pCursorIndex,
                                TolvaneDataNode** ppCursorNode, int32_t nIndex)
{
    if (*ppCursorNode != nullptr && *pCursorIndex == nIndex) {
        return *ppCursorNode;
    }
    if (ppIndex != nullptr) {
        if (nIndex < 0 || nIndex >= nSize) {
            return nullptr;
        }
        *pCursorIndex = nIndex;
        *ppCursorNode = ppIndex[nIndex];
        return ppIndex[nIndex];
    }
    TolvaneDataNode* pNode = pHead;
    int32_t nCount = 0;
    if (*ppCursorNode != nullptr && *pCursorIndex < nIndex) {
        pNode = (*ppCursorNode)->pNext;
        nCount = *pCursorIndex + 1;
    }
    for (; pNode != nullptr; pNode = pNode->pNext, nCount++) {
        if (nCount == nIndex) {
            *pCursorIndex = nCount;
            *ppCursorNode = pNode;
            return pNode;
        }
    }
    return nullptr;
}

// IsValidIndex answers whether nIndex has a node and leaves the cursor on it, or resets the
// cursor when it has none. The answer is the one a walk from the head gives, since the lists
// (and their indexes) change only where the cursors are reset.
int32_t ValidateWithCursor(TolvaneDataNode* pHead, TolvaneDataNode* const* ppIndex, int32_t nSize,
                           int32_t* pCursorIndex, TolvaneDataNode** ppCursorNode, int32_t nIndex)
{
    if (nIndex >= 0 &&
        FindWithCursor(pHead, ppIndex, nSize, pCursorIndex, ppCursorNode, nIndex) != nullptr) {
        return 1;
    }
    *pCursorIndex = -1;
    *ppCursorNode = nullptr;
    return 0;
}

// The index of a list of nSize nodes: entry i is the node at listen index i. NULL for an empty
// list, and when there is no memory (lookups then walk the list; the warning is LoadConfig's).
TolvaneDataNode** BuildListIndex(TolvaneDataNode* pHead, int32_t nSize)
{
    if (pHead == nullptr || nSize <= 0) {
        return nullptr;
    }
    TolvaneDataNode** ppIndex = static_cast<TolvaneDataNode**>(
        malloc(sizeof(TolvaneDataNode*) * static_cast<size_t>(nSize)));
    if (ppIndex == nullptr) {
        zu_log_warn(TOLVANE_LOG_PREFIX "No memory for the index of %d nodes, lookups walk the list",
                    "LoadConfig", __LINE__, nSize);
        return nullptr;
    }
    int32_t i = 0;
    for (TolvaneDataNode* pNode = pHead; pNode != nullptr && i < nSize; pNode = pNode->pNext) {
        ppIndex[i++] = pNode;
    }
    return ppIndex;
}

// True when no two nodes of the list carry the same call id. Run once per load over a list of
// at most kMaxEntriesRead nodes (in practice the 20 the pools allow).
bool AreCallIdsUnique(TolvaneDataNode* pHead)
{
    for (TolvaneDataNode* pNode = pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->pCallData == nullptr) {
            continue;
        }
        for (TolvaneDataNode* pLater = pNode->pNext; pLater != nullptr; pLater = pLater->pNext) {
            if (pLater->pCallData != nullptr &&
                pLater->pCallData->nCallId == pNode->pCallData->nCallId) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::atomic<CModelCall*> CModelCall::s_pInstance{nullptr};

CModelCall* CModelCall::CreateInstance()
{
    return SingletonGet(s_pInstance, g_mtxInstance, [] { return new (std::nothrow) CModelCall(); });
}

void CModelCall::ReleaseInstance()
{
    SingletonRelease(s_pInstance, g_mtxInstance, [](CModelCall* pModel) { delete pModel; });
}

CModelCall::CModelCall()
    : nLastListenListSize(0),
      pListenList(nullptr),
      nListenListSize(0),
      pLastListenList(nullptr),
      nCursorIndex(-1),
      pCursorNode(nullptr),
      nLastCursorIndex(-1),
      pLastCursorNode(nullptr),
      ppListenIndex(nullptr),
      ppLastListenIndex(nullptr),
      bCallIdsUnique(true),
      stReadSet(),
      stRetired(),
      nStatsStartNs(CChannelStats::NowNs())
{
    stReadSet.bStale = true;
}

// Frees both lists without closing any socket named in them.
CModelCall::~CModelCall()
{
    DestoryLastListenList();
    DestoryListenList();
    nCursorIndex = -1;
    pCursorNode = nullptr;
    nLastCursorIndex = -1;
    pLastCursorNode = nullptr;
}

// The current list becomes the last list, so that UpdateListSmart can hand the listen sockets
// of unchanged entries over; the caller closes what the last list still holds and destroys it.
// Emptying the used tables does not touch the pool counters, so the new nodes get fresh values
// while the last list's nodes keep theirs.
int32_t CModelCall::LoadConfig()
{
    nCursorIndex = -1;
    pCursorNode = nullptr;
    nLastCursorIndex = -1;
    pLastCursorNode = nullptr;

    DestoryLastListenList();
    pLastListenList = pListenList;
    nLastListenListSize = nListenListSize;
    ppLastListenIndex = ppListenIndex;
    pListenList = nullptr;
    nListenListSize = 0;
    ppListenIndex = nullptr;
    stReadSet.bStale = true;

    SetUnusedCallId(0);
    SetUnusedTransPort(0);

    // The entry count comes from the configuration store and is not bounded by it: a count of
    // two billion would keep this loop, and the resource lock held around it, busy for hours.
    // No more than 20 channels can be built per load (the pools hold 20 values), so reading
    // the first kMaxEntriesRead entries loses nothing a sane configuration has.
    int32_t nNum = get_multicast_listen_num();
    if (nNum > kMaxEntriesRead) {
        zu_log_warn(TOLVANE_LOG_PREFIX "%d entries configured, only the first %d are read",
                    TOLVANE_LOG_HERE, nNum, kMaxEntriesRead);
        nNum = kMaxEntriesRead;
    }
    TolvaneDataNode* pTail = nullptr;
    for (int32_t i = 0; i < nNum; i++) {
        TolvaneDataNode* pNode = MallocTolvaneDataNode(CFG_SECTION_MULTICAST, i);
        if (pNode == nullptr) {
            continue;
        }
        if (pTail == nullptr) {
            pListenList = pNode;
        } else {
            pTail->pNext = pNode;
        }
        pTail = pNode;
        nListenListSize++;
    }
    ppListenIndex = BuildListIndex(pListenList, nListenListSize);
    bCallIdsUnique = AreCallIdsUnique(pListenList);
    return 0;
}

// Each current node takes at most one socket (a node that has one no longer matches), and of
// several matching last nodes the first in list order wins.
int32_t CModelCall::UpdateListSmart()
{
    if (pLastListenList == nullptr || pListenList == nullptr) {
        zu_log_warn(TOLVANE_LOG_PREFIX "LastList or List is NULL, do nothing", TOLVANE_LOG_HERE);
        return 0;
    }
    for (TolvaneDataNode* pLast = pLastListenList; pLast != nullptr; pLast = pLast->pNext) {
        for (TolvaneDataNode* pCur = pListenList; pCur != nullptr; pCur = pCur->pNext) {
            if (IsKeyMatched(pLast, pCur)) {
                zu_log_debug(TOLVANE_LOG_PREFIX "Last(%d-%s-%d) => Cur(%d-%s-%d)", TOLVANE_LOG_HERE,
                             pLast->nSocket, pLast->szAddr, pLast->nPort, pCur->nSocket,
                             pCur->szAddr, pCur->nPort);
                MoveSocketInfo(pLast, pCur);
                stReadSet.bStale = true;
                break;
            }
        }
    }
    return 0;
}

int32_t CModelCall::IsKeyMatched(TolvaneDataNode* pLast, TolvaneDataNode* pCur)
{
    if (pLast == nullptr || pCur == nullptr) {
        return 0;
    }
    return pCur->nSocket < 0 && pLast->nSocket >= 0 && pLast->nActive == pCur->nActive &&
           pLast->nProtocol == pCur->nProtocol && pLast->nPort == pCur->nPort &&
           zu_strcasecmp(pLast->szAddr, pCur->szAddr) == 0;
}

// The listen socket, the call status and the source list move; the relay socket, loopback port,
// call id and retry count stay with their nodes (an open relay socket is closed with the last
// list by the caller).
int32_t CModelCall::MoveSocketInfo(TolvaneDataNode* pFrom, TolvaneDataNode* pTo)
{
    if (pFrom == nullptr || pTo == nullptr || pFrom->pCallData == nullptr ||
        pTo->pCallData == nullptr) {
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

int32_t CModelCall::DestoryListenList()
{
    DelAllListenData(pListenList);
    pListenList = nullptr;
    nListenListSize = 0;
    free(ppListenIndex);
    ppListenIndex = nullptr;
    nCursorIndex = -1;
    pCursorNode = nullptr;
    stReadSet.bStale = true;
    return 0;
}

int32_t CModelCall::DestoryLastListenList()
{
    DelAllListenData(pLastListenList);
    pLastListenList = nullptr;
    nLastListenListSize = 0;
    free(ppLastListenIndex);
    ppLastListenIndex = nullptr;
    nLastCursorIndex = -1;
    pLastCursorNode = nullptr;
    return 0;
}

int32_t CModelCall::DelAllListenData(TolvaneDataNode* pHead)
{
    if (pHead == nullptr) {
        return -1;
    }
    while (pHead != nullptr) {
        TolvaneDataNode* pNext = pHead->pNext;
        pHead->oStats.AddTo(&stRetired);
        free(pHead->pCallData);
        delete pHead->pSrtp;
        DelAllSrcAddrList(pHead->pSrcAddrList);
        free(pHead);
        pHead = pNext;
    }
    return 0;
}

int32_t CModelCall::DelAllSrcAddrList(SrcAddrNode* pHead)
{
    if (pHead == nullptr) {
        return -1;
    }
    while (pHead != nullptr) {
        SrcAddrNode* pNext = pHead->pNext;
        free(pHead);
        pHead = pNext;
    }
    return 0;
}

int32_t CModelCall::GetListenDataListSize()
{
    return nListenListSize;
}

int32_t CModelCall::GetLastListenDataListSize()
{
    return nLastListenListSize;
}

int32_t CModelCall::ValidateIndex(int32_t nIndex)
{
    return ValidateWithCursor(pListenList, ppListenIndex, nListenListSize, &nCursorIndex,
                              &pCursorNode, nIndex);
}

int32_t CModelCall::IsValidLastIndex(int32_t nIndex)
{
    return ValidateWithCursor(pLastListenList, ppLastListenIndex, nLastListenListSize,
                              &nLastCursorIndex, &pLastCursorNode, nIndex);
}

// The answer FindWithCursor gives, without moving the cursor: handlers validate an index
// (which moves it) before they read, so this runs only for a read without one.
TolvaneDataNode* CModelCall::FindNodeInList(int32_t nIndex) const
{
    if (nIndex < 0) {
        return nullptr;
    }
    if (ppListenIndex != nullptr) {
        return nIndex < nListenListSize ? ppListenIndex[nIndex] : nullptr;
    }
    TolvaneDataNode* pNode = pListenList;
    int32_t nCount = 0;
    if (pCursorNode != nullptr && nCursorIndex < nIndex) {
        pNode = pCursorNode->pNext;
        nCount = nCursorIndex + 1;
    }
    for (; pNode != nullptr && nCount < nIndex; pNode = pNode->pNext) {
        ++nCount;
    }
    return pNode;
}

TolvaneDataNode* CModelCall::GetNodeInLastList(int32_t nIndex)
{
    return FindWithCursor(pLastListenList, ppLastListenIndex, nLastListenListSize,
                          &nLastCursorIndex, &pLastCursorNode, nIndex);
}
