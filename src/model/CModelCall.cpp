// CModelCall: the singleton, the two lists, the configuration load and the carrying over of
// listen sockets across a reload. Per-node accessors are in CModelCallAccessors.cpp, call
// records, source lists and the read set in CModelCallRecords.cpp, node building in
// CModelCallNode.cpp.
#include "CModelCall.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#include "IdPools.h"
#include "LayerShared.h"
#include "cfg.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// How many configuration entries one load reads at the most (see LoadConfig).
const int32_t kMaxEntriesRead = 1024;

// Both worker threads call GetInstance and either may come first; the mutex makes the creation
// happen once, the atomic lets later calls skip the mutex. A POSIX mutex, statically
// initialised: std::mutex::lock may throw, and nothing may throw out of the library.
std::atomic<CModelCall*> g_pInstance{nullptr};
pthread_mutex_t g_mtxInstance = PTHREAD_MUTEX_INITIALIZER;

// The cursor rule shared by both lists: answer from the cursor without a walk when it already
// names nIndex, continue from it when nIndex lies beyond it, else walk from the head. The
// cursor moves only when a node is found.
TolvaneDataNode* FindWithCursor(TolvaneDataNode* pHead, int32_t* pCursorIndex,
                                TolvaneDataNode** ppCursorNode, int32_t nIndex)
{
    if (*ppCursorNode != nullptr && *pCursorIndex == nIndex) {
        return *ppCursorNode;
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
// cursor when it has none. The handlers' loops validate 0, 1, 2, ... in turn, so the lookup goes
// on from the cursor (the cursor rule) instead of walking from the head every time: a pass over
// 20 channels visits 20 nodes, not 210. The answer is the one a walk from the head gives, since
// the lists change only where the cursors are reset.
int32_t ValidateWithCursor(TolvaneDataNode* pHead, int32_t* pCursorIndex,
                           TolvaneDataNode** ppCursorNode, int32_t nIndex)
{
    if (nIndex >= 0 && FindWithCursor(pHead, pCursorIndex, ppCursorNode, nIndex) != nullptr) {
        return 1;
    }
    *pCursorIndex = -1;
    *ppCursorNode = nullptr;
    return 0;
}

}  // namespace

CModelCall* CModelCall::GetInstance()
{
    return SingletonGet(g_pInstance, g_mtxInstance, [] { return new (std::nothrow) CModelCall(); });
}

void CModelCall::ReleaseInstance()
{
    SingletonRelease(g_pInstance, g_mtxInstance, [](CModelCall* pModel) { delete pModel; });
}

CModelCall::CModelCall()
    : nLastListenListSize(0),
      pListenList(nullptr),
      nListenListSize(0),
      pLastListenList(nullptr),
      nCursorIndex(-1),
      pCursorNode(nullptr),
      nLastCursorIndex(-1),
      pLastCursorNode(nullptr)
{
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
    pListenList = nullptr;
    nListenListSize = 0;

    SetUnusedCallId(0);
    SetUnusedTransPort(0);

    // The entry count comes from the configuration store and is not bounded by it: a count of
    // two billion would keep this loop, and the resource lock held around it, busy for hours.
    // No more than 20 channels can be built per load (the pools hold 20 values), so reading
    // the first kMaxEntriesRead entries loses nothing a sane configuration has.
    int32_t nNum = get_multicast_listen_num();
    if (nNum > kMaxEntriesRead) {
        zu_log_warn(TOLVANE_LOG_PREFIX "%d entries configured, only the first %d are read",
                    "LoadConfig", __LINE__, nNum, kMaxEntriesRead);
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
    return 0;
}

// Each current node takes at most one socket (a node that has one no longer matches), and of
// several matching last nodes the first in list order wins.
int32_t CModelCall::UpdateListSmart()
{
    if (pLastListenList == nullptr || pListenList == nullptr) {
        zu_log_warn(TOLVANE_LOG_PREFIX "LastList or List is NULL, do nothing", "UpdateListSmart",
                    __LINE__);
        return 0;
    }
    for (TolvaneDataNode* pLast = pLastListenList; pLast != nullptr; pLast = pLast->pNext) {
        for (TolvaneDataNode* pCur = pListenList; pCur != nullptr; pCur = pCur->pNext) {
            if (IsKeyMatched(pLast, pCur)) {
                zu_log_debug(TOLVANE_LOG_PREFIX "Last(%d-%s-%d) => Cur(%d-%s-%d)", "UpdateListSmart",
                             __LINE__, pLast->nSocket, pLast->szAddr, pLast->nPort, pCur->nSocket,
                             pCur->szAddr, pCur->nPort);
                MoveSocketInfo(pLast, pCur);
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
    zu_log_debug(TOLVANE_LOG_PREFIX "Update Form (%d->%d) nSocket = %d, status = %d", "MoveSocketInfo",
                 __LINE__, pFrom->pCallData->nCallId, pTo->pCallData->nCallId, pTo->nSocket,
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
    nCursorIndex = -1;
    pCursorNode = nullptr;
    return 0;
}

int32_t CModelCall::DestoryLastListenList()
{
    DelAllListenData(pLastListenList);
    pLastListenList = nullptr;
    nLastListenListSize = 0;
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
        free(pHead->pCallData);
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

int32_t CModelCall::IsValidIndex(int32_t nIndex)
{
    return ValidateWithCursor(pListenList, &nCursorIndex, &pCursorNode, nIndex);
}

int32_t CModelCall::IsValidLastIndex(int32_t nIndex)
{
    return ValidateWithCursor(pLastListenList, &nLastCursorIndex, &pLastCursorNode, nIndex);
}

TolvaneDataNode* CModelCall::GetNodeInList(int32_t nIndex)
{
    return FindWithCursor(pListenList, &nCursorIndex, &pCursorNode, nIndex);
}

TolvaneDataNode* CModelCall::GetNodeInLastList(int32_t nIndex)
{
    return FindWithCursor(pLastListenList, &nLastCursorIndex, &pLastCursorNode, nIndex);
}
