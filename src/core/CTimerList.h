// Internal: CTimerList, the tick timers that CTolvaneHandle owns, counted in base ticks: a singly
// linked list of TimerNode records.
//
// Locking: the list has no lock of its own. Every member is called with the handle's resource
// lock held (the handle's timer member is guarded by it, which the thread-safety analysis
// checks): on the MsgHandle thread inside a dispatched message, or by the destructor.
//
// Invariants: ids are unique within the list; nodes stand in the order they were added (a timer
// set again keeps its place, a killed one set again goes to the tail); the list owns its nodes.
#ifndef TOLVANE_CORE_CTIMERLIST_H
#define TOLVANE_CORE_CTIMERLIST_H

#include <stdint.h>

#include "TimerNode.h"

class CTimerList {
public:
    CTimerList() = default;
    // Frees every timer.
    ~CTimerList();

    // Sets timer nId to nInterval base ticks (0: never fires) with its count at 0: a timer of
    // that id is restarted in place, otherwise one is appended. 0 set; -1 no memory for a new
    // timer (nothing changed).
    int32_t Set(int32_t nId, uint32_t nInterval);
    // Removes timer nId. 0 removed; -1 no timer of that id (nothing changed).
    int32_t Kill(int32_t nId);
    // Removes every timer. 0; -1 when there was none.
    int32_t DelAll();
    bool IsEmpty() const { return m_pHead == nullptr; }

    // Counts one base tick on every timer, in list order; a timer whose count reaches its
    // (non-zero) interval starts counting again from 0 and is handed to fnFire(nId) at once,
    // so that timers due on the same tick fire in list order. fnFire must not change the list.
    // 0; -1 when there is no timer (nothing fires).
    template <typename TFire>
    int32_t CountTick(TFire fnFire)
    {
        if (m_pHead == nullptr) return -1;
        for (TimerNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
            ++pNode->nCount;
            if (pNode->nInterval != 0 && pNode->nCount >= pNode->nInterval) {
                pNode->nCount = 0;
                fnFire(pNode->nId);
            }
        }
        return 0;
    }

    // How many of the next base ticks fire no timer, at most nMax (>= 0): nMax with no timer
    // due within nMax ticks (or no timer at all, or only timers of interval 0), 0 when the next
    // tick fires one.
    int32_t QuietTicks(int32_t nMax) const;

private:
    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    TimerNode* m_pHead = nullptr;  // NULL when no timer is set
};

#endif
