// Internal: one tick timer of CTolvaneHandle's timer list (CTimerList), counted in 200-ms
// base ticks.
#ifndef TOLVANE_CORE_TIMERNODE_H
#define TOLVANE_CORE_TIMERNODE_H

#include <stdint.h>

#define TIMER_CHECK_LISTEN 16
// The period of TIMER_CHECK_LISTEN: 5 base ticks, about one second.
constexpr uint32_t kCheckListenTicks = 5;

struct TimerNode {
    int32_t nId;         // unique within the list
    uint32_t nInterval;  // period in base ticks; 0 never fires
    uint32_t nCount;     // base ticks since the timer last fired or was set
    TimerNode* pNext;    // NULL at the tail
};

#endif
