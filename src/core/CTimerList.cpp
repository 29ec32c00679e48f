// Internal: CTimerList, see CTimerList.h.
#include "CTimerList.h"

#include <new>

CTimerList::~CTimerList()
{
    DelAll();
}

int32_t CTimerList::Set(int32_t nId, uint32_t nInterval)
{
    TimerNode* pTail = nullptr;
    for (TimerNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->nId == nId) {
            pNode->nInterval = nInterval;
            pNode->nCount = 0;
            return 0;
        }
        pTail = pNode;
    }
    TimerNode* pNew = new (std::nothrow) TimerNode();
    if (pNew == nullptr) return -1;
    pNew->nId = nId;
    pNew->nInterval = nInterval;
    pNew->nCount = 0;
    pNew->pNext = nullptr;
    if (pTail == nullptr) {
        m_pHead = pNew;
    } else {
        pTail->pNext = pNew;
    }
    return 0;
}

int32_t CTimerList::Kill(int32_t nId)
{
    TimerNode* pPrev = nullptr;
    for (TimerNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->nId != nId) {
            pPrev = pNode;
            continue;
        }
        if (pPrev == nullptr) {
            m_pHead = pNode->pNext;
        } else {
            pPrev->pNext = pNode->pNext;
        }
        delete pNode;
        return 0;
    }
    return -1;
}

int32_t CTimerList::DelAll()
{
    if (m_pHead == nullptr) return -1;
    TimerNode* pNode = m_pHead;
    while (pNode != nullptr) {
        TimerNode* pNext = pNode->pNext;
        delete pNode;
        pNode = pNext;
    }
    m_pHead = nullptr;
    return 0;
}

int32_t CTimerList::QuietTicks(int32_t nMax) const
{
    int32_t nQuiet = nMax;
    for (const TimerNode* pNode = m_pHead; pNode != nullptr && nQuiet > 0; pNode = pNode->pNext) {
        if (pNode->nInterval == 0) continue;
        // The tick that brings the count to the interval fires the timer; those before it
        // only count.
        const int64_t nBefore = static_cast<int64_t>(pNode->nInterval) - pNode->nCount - 1;
        if (nBefore < nQuiet) nQuiet = nBefore < 0 ? 0 : static_cast<int32_t>(nBefore);
    }
    return nQuiet;
}
