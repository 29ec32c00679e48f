// Internal: base of the listen model; owns one CLock (created by the constructor, destroyed by
// the destructor). Lock/Unlock do nothing when the lock is absent.
#ifndef TOLVANE_MODEL_CMODELBASE_H
#define TOLVANE_MODEL_CMODELBASE_H

#include "ThreadSafety.h"

class CLock;

class CModelBase {
public:
    CModelBase();
    virtual ~CModelBase();
    // Take and give back the model's own lock (nothing does today; see CModelBase.cpp).
    void Lock() TOLVANE_ACQUIRE(pLock);
    void Unlock() TOLVANE_RELEASE(pLock);

protected:
    CLock* pLock;

private:
    CModelBase(const CModelBase&) = delete;
    CModelBase& operator=(const CModelBase&) = delete;
};

#endif
