// Internal: CLock, a plain mutex (default attributes: not recursive, no error checking).
//
// The handle owns two of them, the resource lock and the message lock; see CTolvaneHandle.h for
// what each guards and the order in which they nest. Locking a CLock that the calling thread
// already holds deadlocks, so no code path takes the same lock twice.
#ifndef TOLVANE_SYNC_CLOCK_H
#define TOLVANE_SYNC_CLOCK_H

#include <pthread.h>

class CLock {
public:
    CLock();
    ~CLock();

    void Lock();
    void Unlock();

private:
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    pthread_mutex_t m_stMutex;
};

#endif
