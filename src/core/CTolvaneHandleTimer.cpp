// Internal: the tick timers of CTolvaneHandle (its CTimerList), counted in 200-ms base ticks.
//
// The timer list has no lock of its own: every operation runs on the MsgHandle thread with the
// resource lock held (inside OnMessage), or in the destructor. Every change of the list, and
// every base tick, recounts the ticks that may be queued without waking the MsgHandle thread.
#include "CTolvaneHandle.h"

#include <stdint.h>

#include "CReportOutbox.h"

#include "tolvane/tolvane.h"

void CTolvaneHandle::SetTimer(int32_t nId, uint32_t nInterval)
{
    if (m_oTimers.Set(nId, nInterval) == 0) UpdateQuietTicks();
}

void CTolvaneHandle::KillTimer(int32_t nId)
{
    if (m_oTimers.Kill(nId) == 0) UpdateQuietTicks();
}

int32_t CTolvaneHandle::DelAllTimer()
{
    if (m_oTimers.DelAll() != 0) return -1;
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
    const bool bReportsKept = m_pOutbox != nullptr && !m_pOutbox->IsEmpty();
    m_nQuietTicks.store(bReportsKept ? 0 : m_oTimers.QuietTicks(kMaxQuietTicks));
}

int32_t CTolvaneHandle::OnBaseTimer()
{
    // A due timer's message is queued, not handled: its handler runs later in this same
    // dispatch pass, behind every message already waiting. Takes the message lock under the
    // resource lock, which is the lock order.
    const int32_t nResult =
        m_oTimers.CountTick([this](int32_t nId) { AddMsg(MSG_BASE_TIMER, nId, 0, nullptr, 0); });
    UpdateQuietTicks();
    return nResult;
}
