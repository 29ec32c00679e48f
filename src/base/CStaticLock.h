// Internal: CStaticLock, a plain mutex for a static of the library (the handle's instance
// mutex). Initialised as a constant (PTHREAD_MUTEX_INITIALIZER, before any code runs) and never
// destroyed, so that an entry point called from another static's constructor or destructor
// still finds it usable; a CLock is made and destroyed with its owner instead.
#ifndef TOLVANE_BASE_CSTATICLOCK_H
#define TOLVANE_BASE_CSTATICLOCK_H

#include <pthread.h>

#include "ThreadSafety.h"

class TOLVANE_CAPABILITY("mutex") CStaticLock {
public:
    constexpr CStaticLock() = default;

    void Lock() TOLVANE_ACQUIRE() { pthread_mutex_lock(&m_stMutex); }
    void Unlock() TOLVANE_RELEASE() { pthread_mutex_unlock(&m_stMutex); }
    // pthread_cond_wait on pCond: gives the mutex up while it waits and holds it again when it
    // returns, so that to the caller (and to the analysis) it is held throughout.
    // REQUIRES: held by the calling thread.
    void Wait(pthread_cond_t* pCond) TOLVANE_REQUIRES(this)
    {
        pthread_cond_wait(pCond, &m_stMutex);
    }

private:
    CStaticLock(const CStaticLock&) = delete;
    CStaticLock& operator=(const CStaticLock&) = delete;

    pthread_mutex_t m_stMutex = PTHREAD_MUTEX_INITIALIZER;
};

#endif
