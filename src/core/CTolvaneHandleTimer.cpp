// Internal: the tick timers of CTolvaneHandle, counted in 200-ms base ticks.
//
// The timer list has no lock of its own: every operation runs on the MsgHandle thread with the
// resource lock held (inside OnMessage), or in the destructor. Nodes stand in the order they
// were added; ids are unique within the list.
#include "CTolvaneHandle.h"

#include <stdint.h>

#include <new>

#include "CReportOutbox.h"

#include "tolvane/tolvane.h"

void CTolvaneHandle::SetTimer(int32_t nId, uint32_t nInterval)
{
    TimerNode* pTail = nullptr;
    for (TimerNode* pNode = m_pTimerList; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->nId == nId) {
            // Restarts the timer in place: it keeps its position in the list.
            pNode->nInterval = nInterval;
            pNode->nCount = 0;
            UpdateQuietTicks();
            return;
        }
        pTail = pNode;
    }
    TimerNode* pNew = new (std::nothrow) TimerNode();
    if (pNew == nullptr) return;
    pNew->nId = nId;
    pNew->nInterval = nInterval;
    pNew->nCount = 0;
    pNew->pNext = nullptr;
    if (pTail == nullptr) {
        m_pTimerList = pNew;
    } else {
        pTail->pNext = pNew;
    }
    UpdateQuietTicks();
}

void CTolvaneHandle::KillTimer(int32_t nId)
{
    TimerNode* pPrev = nullptr;
    for (TimerNode* pNode = m_pTimerList; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->nId != nId) {
            pPrev = pNode;
            continue;
        }
        if (pPrev == nullptr) {
            m_pTimerList = pNode->pNext;
        } else {
            pPrev->pNext = pNode->pNext;
        }
        delete pNode;
        UpdateQuietTicks();
        return;
    }
}

int32_t CTolvaneHandle::DelAllTimer()
{
    if (m_pTimerList == nullptr) return -1;
    TimerNode* pNode = m_pTimerList;
    while (pNode != nullptr) {
        TimerNode* pNext = pNode->pNext;
        delete pNode;
        pNode = pNext;
    }
    m_pTimerList = nullptr;
    UpdateQuietTicks();
    return 0;
}

int32_t CTolvaneHandle::OnTimer(int32_t nId)
{
    if (nId == 0) {
        // Reports kept while the phone's queue was full go out within a tick of its draining
        // it, also when no further report comes to push them.
        FlushReports();
        OnBaseTimer();
    } else if (nId == TIMER_CHECK_LISTEN) {
        OnCheckListen();
    }
    return 0;
}

// Called by every change of the timer list and after every base tick, so that the count always
// follows the list. A recount made while quiet ticks are still queued counts them a second
// time; a tick queued quietly on that count stands in the queue behind them, and the same
// dispatch pass handles it, whose last recount, with the queue empty, is exact again.
// FlushReports runs ahead of the tick's recount: an outbox it emptied no longer holds ticks
// back.
void CTolvaneHandle::UpdateQuietTicks()
{
    int32_t nQuiet = kMaxQuietTicks;
    if (m_pOutbox != nullptr && !m_pOutbox->IsEmpty()) nQuiet = 0;
    for (TimerNode* pNode = m_pTimerList; pNode != nullptr && nQuiet > 0; pNode = pNode->pNext) {
        if (pNode->nInterval == 0) continue;
        // The tick that brings the count to the interval fires the timer; those before it
        // only count.
        const int64_t nBefore = static_cast<int64_t>(pNode->nInterval) - pNode->nCount - 1;
        if (nBefore < nQuiet) nQuiet = nBefore < 0 ? 0 : static_cast<int32_t>(nBefore);
    }
    m_nQuietTicks.store(nQuiet);
}

int32_t CTolvaneHandle::OnBaseTimer()
{
    if (m_pTimerList == nullptr) {
        UpdateQuietTicks();
        return -1;
    }
    for (TimerNode* pNode = m_pTimerList; pNode != nullptr; pNode = pNode->pNext) {
        ++pNode->nCount;
        if (pNode->nInterval != 0 && pNode->nCount >= pNode->nInterval) {
            // Queued, not called: the handler runs later in this same dispatch pass, behind
            // every message already waiting. Takes the message lock under the resource lock,
            // which is the lock order.
            AddMsg(MSG_BASE_TIMER, pNode->nId, 0, nullptr, 0);
            pNode->nCount = 0;
        }
    }
    UpdateQuietTicks();
    return 0;
}
