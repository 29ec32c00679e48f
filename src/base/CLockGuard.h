// Internal: CLockGuard, holds a lock (a CLock or a CStaticLock) for one scope: taken by the
// constructor, given back by the destructor, so that no path out of the scope can leave it
// held. `CLockGuard oGuard(oLock);` deduces the lock's type. Header only: two inline calls on
// the paths that take a lock once per message.
#ifndef TOLVANE_BASE_CLOCKGUARD_H
#define TOLVANE_BASE_CLOCKGUARD_H

#include "ThreadSafety.h"

template <typename TLock>
class TOLVANE_SCOPED_CAPABILITY CLockGuard {
public:
    explicit CLockGuard(TLock& oLock) TOLVANE_ACQUIRE(oLock) : m_oLock(oLock) { m_oLock.Lock(); }
    ~CLockGuard() TOLVANE_RELEASE() { m_oLock.Unlock(); }

private:
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

    TLock& m_oLock;
};

#endif
