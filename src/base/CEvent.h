// Internal: CEvent, the wake-up of the MsgHandle thread: a condition variable with a mutex of
// its own, and a flag that remembers a wake-up until it is consumed.
//
// A bare condition variable forgets a signal sent while nobody waits, so a message queued while
// the dispatcher was busy would sit in the queue until the next one arrived. The flag closes
// that gap: Set raises it, Reset clears it, and Wait tests it under the event's mutex before it
// blocks, so a Set that comes before the Wait is never lost.
//
// Lock order: the event's mutex is the innermost lock; it is held only inside Set, Wait and
// Reset, which call nothing else.
#ifndef TOLVANE_BASE_CEVENT_H
#define TOLVANE_BASE_CEVENT_H

#include <pthread.h>

class CEvent {
public:
    CEvent();
    ~CEvent();

    // Raises the flag and wakes one waiting thread, when the flag was not raised already.
    // REQUIRES: the event outlives the call (the signal follows the unlock).
    void Set();
    // Returns at once while the flag is raised; otherwise blocks, with no time limit, until a
    // Set raises it. Leaves the flag raised: only Reset clears it.
    void Wait();
    // Clears the flag. The dispatcher calls it, holding the message lock, once it has emptied
    // the queue: any message queued after that sets the flag again under the same lock.
    void Reset();

private:
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    pthread_cond_t m_stCond;
    pthread_mutex_t m_stMutex;
    bool m_bSignaled;  // guarded by m_stMutex
};

#endif
