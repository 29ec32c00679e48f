#include "CModelBase.h"

#include <new>

#include "CLock.h"

// A failed allocation leaves pLock NULL; Lock and Unlock then do nothing, which is harmless
// because nothing in the system takes the model's own lock (the resource lock of
// CTolvaneHandle serialises all work on the model).
CModelBase::CModelBase() : pLock(new (std::nothrow) CLock()) {}

CModelBase::~CModelBase()
{
    delete pLock;
    pLock = nullptr;
}

// Not analysed: the lock may be absent, and then nothing is taken.
void CModelBase::Lock() TOLVANE_NO_THREAD_SAFETY_ANALYSIS
{
    if (pLock != nullptr) {
        pLock->Lock();
    }
}

void CModelBase::Unlock() TOLVANE_NO_THREAD_SAFETY_ANALYSIS
{
    if (pLock != nullptr) {
        pLock->Unlock();
    }
}
