// CListenReadSet: the kept read set of a listen list and the map from ready descriptors back to
// the channels a pass handles.
#include "CListenReadSet.h"

#include <string.h>

#include "zulib.h"
#include "zulog.h"

namespace {

// A node whose listen socket goes into the read set.
bool IsWaitedOn(const TolvaneDataNode* pNode)
{
    return pNode->nActive == 1 && pNode->nSocket >= 0;
}

// A node a listen pass handles when its descriptor is ready: any non-zero active flag, a
// descriptor the set can hold.
bool IsHandledWhenReady(const TolvaneDataNode* pNode)
{
    return pNode->nActive != 0 && pNode->nSocket >= 0 && pNode->nSocket < CListenReadSet::kSetSize;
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

CListenReadSet::CListenReadSet()
    : m_bStale(true),
      m_aWords(),
      m_nMaxFd(-1),
      m_aReadyMask(),
      m_nReadyMaxFd(-1),
      m_bShared(false),
      m_aFdIndex(),
      m_nLeftOutCount(0),
      m_nLeftOutHighest(-1)
{
}

void CListenReadSet::Clear()
{
    zu_memset(m_aWords, 0, sizeof(m_aWords));
    zu_memset(m_aReadyMask, 0, sizeof(m_aReadyMask));
    for (int32_t nFd = 0; nFd < kSetSize; nFd++) {
        m_aFdIndex[nFd] = -1;
    }
    m_nMaxFd = -1;
    m_nReadyMaxFd = -1;
    m_bShared = false;
    m_bStale = false;
}

// A listen descriptor of kSetSize or more has no bit: it is left out, and that channel is not
// waited on.
int32_t CListenReadSet::Add(const TolvaneDataNode* pNode, int32_t nIndex)
{
    int32_t nLeftOut = 0;
    const int32_t nFd = pNode->nSocket;
    if (IsWaitedOn(pNode)) {
        if (nFd >= kSetSize) {
            nLeftOut = 1;
        } else {
            m_aWords[nFd / 32] |= 1u << (nFd % 32);
            if (nFd > m_nMaxFd) m_nMaxFd = nFd;
        }
    }
    if (IsHandledWhenReady(pNode)) {
        if (m_aFdIndex[nFd] >= 0) {
            m_bShared = true;
        } else {
            m_aFdIndex[nFd] = static_cast<int16_t>(nIndex);
        }
        m_aReadyMask[nFd / 32] |= 1u << (nFd % 32);
        if (nFd > m_nReadyMaxFd) m_nReadyMaxFd = nFd;
    }
    return nLeftOut;
}

int32_t CListenReadSet::IsSet(int32_t nFd) const
{
    if (nFd < 0 || nFd >= kSetSize) return 0;
    return (m_aWords[nFd / 32] >> (nFd % 32)) & 1u;
}

// The warning carries BuildFdSets's tag: a rebuild happens only for that member's callers, and
// the line is one of its.
void CListenReadSet::Rebuild(const TolvaneDataNode* pHead)
{
    Clear();
    int32_t nCount = 0;
    int32_t nHighest = -1;
    int32_t nIndex = 0;
    for (const TolvaneDataNode* pNode = pHead; pNode != nullptr; pNode = pNode->pNext, nIndex++) {
        if (Add(pNode, nIndex) != 0) {
            nCount++;
            if (pNode->nSocket > nHighest) nHighest = pNode->nSocket;
        }
    }
    if (nCount == m_nLeftOutCount && nHighest == m_nLeftOutHighest) {
        return;
    }
    nIndex = 0;
    for (const TolvaneDataNode* pNode = pHead; pNode != nullptr; pNode = pNode->pNext, nIndex++) {
        if (IsWaitedOn(pNode) && pNode->nSocket >= kSetSize) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Index %d socket %d is beyond the read set, left out",
                        "BuildFdSets", __LINE__, nIndex, pNode->nSocket);
        }
    }
    m_nLeftOutCount = nCount;
    m_nLeftOutHighest = nHighest;
}

// Only the words up to the highest handled descriptor are read, and only their ready bits are
// visited.
int32_t CListenReadSet::ReadyIndexes(const TolvaneDataNode* pHead, const void* pReadSet,
                                     int32_t* pIndexes, int32_t nMax) const
{
    const unsigned char* pSet = static_cast<const unsigned char*>(pReadSet);
    int32_t nCount = 0;
    if (m_bShared) {
        int32_t nIndex = 0;
        for (const TolvaneDataNode* pNode = pHead; pNode != nullptr && nCount < nMax;
             pNode = pNode->pNext, nIndex++) {
            if (IsHandledWhenReady(pNode) && IsBitSet(pSet, pNode->nSocket)) {
                pIndexes[nCount++] = nIndex;
            }
        }
        return nCount;
    }
    // Locals: the writes to pIndexes could otherwise be taken to change the map.
    const uint32_t* pMask = m_aReadyMask;
    const int16_t* pFdIndex = m_aFdIndex;
    const int32_t nWords = m_nReadyMaxFd < 0 ? 0 : m_nReadyMaxFd / 32 + 1;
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
