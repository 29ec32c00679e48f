// Internal: CLock, a plain mutex (default attributes: not recursive, no error checking).
//
// The handle owns two of them, the resource lock and the message lock; see CTolvaneHandle.h for
// what each guards and the order in which they nest. Locking a CLock that the calling thread
// already holds deadlocks, so no code path takes the same lock twice.
#ifndef TOLVANE_BASE_CLOCK_H
#define TOLVANE_BASE_CLOCK_H

#include <pthread.h>

#include "ThreadSafety.h"

class TOLVANE_CAPABILITY("mutex") CLock {
public:
    CLock();
    ~CLock();

    // Inline: the listen thread takes and releases the resource lock around every wait, once
    // per datagram at a steady page.
    void Lock() TOLVANE_ACQUIRE() { pthread_mutex_lock(&m_stMutex); }
    void Unlock() TOLVANE_RELEASE() { pthread_mutex_unlock(&m_stMutex); }

private:
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    pthread_mutex_t m_stMutex;
};

#endif
