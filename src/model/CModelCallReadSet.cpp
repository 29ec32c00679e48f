// CModelCall: the read set of the listen loop, kept built between changes of the listen
// sockets, and the map from ready descriptors back to the channels a pass handles.
#include "CModelCall.h"

#include <string.h>

#include "LogTag.h"
#include "zulib.h"
#include "zulog.h"

namespace {

constexpr int32_t kFdSetWords = 32;
constexpr int32_t kFdSetSize = kFdSetWords * 32;  // descriptors 0..1023

// What the previous build of the read set left out (count and highest descriptor), so that the
// left-out sockets are logged only when this changes. Guarded, like the whole model, by the
// resource lock.
struct LeftOut {
    int32_t nCount;
    int32_t nHighest;
};
LeftOut g_stLeftOut = {0, -1};

// A node whose listen socket goes into the read set.
bool IsWaitedOn(const TolvaneDataNode* pNode)
{
    return pNode->nActive == 1 && pNode->nSocket >= 0;
}

// A node a listen pass handles when its descriptor is ready: any non-zero active flag, a
// descriptor the set can hold.
bool IsHandledWhenReady(const TolvaneDataNode* pNode)
{
    return pNode->nActive != 0 && pNode->nSocket >= 0 && pNode->nSocket < kFdSetSize;
}

bool IsBitSet(const unsigned char* pSet, int32_t nFd)
{
    return (pSet[nFd / 8] >> (nFd % 8)) & 1;
}

// Puts nIndex into the ascending list pIndexes of *pCount entries (room for nMax), dropping the
// largest entry when the list is full.
void InsertAscending(int32_t* pIndexes, int32_t* pCount, int32_t nMax, int32_t nIndex)
{
    int32_t j = *pCount;
    if (j == nMax) {
        if (pIndexes[j - 1] < nIndex) {
            return;
        }
        j--;
    } else {
        (*pCount)++;
    }
    while (j > 0 && pIndexes[j - 1] > nIndex) {
        pIndexes[j] = pIndexes[j - 1];
        j--;
    }
    pIndexes[j] = nIndex;
}

}  // namespace

// The set is kept in the platform's 1024-bit layout (descriptor d is bit d % 32 of word d / 32).
// A listen descriptor of 1024 or more has no bit: it is left out, and that channel is not
// waited on.
void CModelCall::RebuildReadSet()
{
    ReadSetCache& stCache = stReadSet;
    zu_memset(stCache.aWords, 0, sizeof(stCache.aWords));
    zu_memset(stCache.aReadyMask, 0, sizeof(stCache.aReadyMask));
    for (int32_t nFd = 0; nFd < kFdSetSize; nFd++) {
        stCache.aFdIndex[nFd] = -1;
    }
    stCache.nMaxFd = -1;
    stCache.nReadyMaxFd = -1;
    stCache.bShared = false;

    LeftOut stLeftOut = {0, -1};
    int32_t nIndex = 0;
    for (TolvaneDataNode* pNode = pListenList; pNode != nullptr; pNode = pNode->pNext, nIndex++) {
        if (IsWaitedOn(pNode)) {
            if (pNode->nSocket >= kFdSetSize) {
                stLeftOut.nCount++;
                if (pNode->nSocket > stLeftOut.nHighest) stLeftOut.nHighest = pNode->nSocket;
            } else {
                stCache.aWords[pNode->nSocket / 32] |= 1u << (pNode->nSocket % 32);
                if (pNode->nSocket > stCache.nMaxFd) stCache.nMaxFd = pNode->nSocket;
            }
        }
        if (IsHandledWhenReady(pNode)) {
            int32_t nFd = pNode->nSocket;
            if (stCache.aFdIndex[nFd] >= 0) {
                stCache.bShared = true;
            } else {
                stCache.aFdIndex[nFd] = static_cast<int16_t>(nIndex);
            }
            stCache.aReadyMask[nFd / 32] |= 1u << (nFd % 32);
            if (nFd > stCache.nReadyMaxFd) stCache.nReadyMaxFd = nFd;
        }
    }
    stCache.bStale = false;

    if (stLeftOut.nCount != g_stLeftOut.nCount || stLeftOut.nHighest != g_stLeftOut.nHighest) {
        nIndex = 0;
        for (TolvaneDataNode* pNode = pListenList; pNode != nullptr;
             pNode = pNode->pNext, nIndex++) {
            if (IsWaitedOn(pNode) && pNode->nSocket >= kFdSetSize) {
                zu_log_warn(TOLVANE_LOG_PREFIX
                            "Index %d socket %d is beyond the read set, left out",
                            "BuildFdSets", __LINE__, nIndex, pNode->nSocket);
            }
        }
        g_stLeftOut = stLeftOut;
    }
}

// All 32 words of the caller's set are written, nothing outside them.
int32_t CModelCall::BuildFdSets(void* pReadSet, void* /*pWriteSet*/, void* /*pExceptSet*/)
{
    if (pReadSet == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    if (stReadSet.bStale) {
        RebuildReadSet();
    }
    memcpy(pReadSet, stReadSet.aWords, sizeof(stReadSet.aWords));
    return stReadSet.nMaxFd;
}

// Only the words up to the highest handled descriptor are read, and only their ready bits are
// visited. Two nodes holding one descriptor (never the case for sockets the handlers open, as
// each socket has one owner) are answered by a walk of the list, which finds both.
int32_t CModelCall::GetReadyIndexes(const void* pReadSet, int32_t* pIndexes, int32_t nMax)
{
    if (pReadSet == nullptr || pIndexes == nullptr || nMax <= 0) {
        return 0;
    }
    if (stReadSet.bStale) {
        RebuildReadSet();
    }
    const unsigned char* pSet = static_cast<const unsigned char*>(pReadSet);
    int32_t nCount = 0;
    if (stReadSet.bShared) {
        int32_t nIndex = 0;
        for (TolvaneDataNode* pNode = pListenList; pNode != nullptr && nCount < nMax;
             pNode = pNode->pNext, nIndex++) {
            if (IsHandledWhenReady(pNode) && IsBitSet(pSet, pNode->nSocket)) {
                pIndexes[nCount++] = nIndex;
            }
        }
        return nCount;
    }
    // Locals: the writes to pIndexes could otherwise be taken to change the cache.
    const uint32_t* pMask = stReadSet.aReadyMask;
    const int16_t* pFdIndex = stReadSet.aFdIndex;
    const int32_t nWords = stReadSet.nReadyMaxFd < 0 ? 0 : stReadSet.nReadyMaxFd / 32 + 1;
    for (int32_t nWord = 0; nWord < nWords; nWord++) {
        uint32_t nBits;
        memcpy(&nBits, pSet + nWord * 4, sizeof(nBits));
        nBits &= pMask[nWord];
        while (nBits != 0) {
            const int32_t nIndex = pFdIndex[nWord * 32 + __builtin_ctz(nBits)];
            nBits &= nBits - 1;
            // Descriptors mostly rise with the listen index: append when in order.
            if (nCount < nMax && (nCount == 0 || pIndexes[nCount - 1] < nIndex)) {
                pIndexes[nCount++] = nIndex;
            } else {
                InsertAscending(pIndexes, &nCount, nMax, nIndex);
            }
        }
    }
    return nCount;
}
