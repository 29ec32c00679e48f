// Internal: the double-checked creation and release of the process-wide singletons
// (CModelCall, CSocketHandle, CAdapterMuticast).
#ifndef TOLVANE_BASE_SINGLETON_H
#define TOLVANE_BASE_SINGLETON_H

#include <pthread.h>

#include <atomic>

// The instance in rInstance, created by fnCreate on the first call; concurrent first calls
// create one. rInstance is written only under rMutex (a statically initialised POSIX mutex:
// std::mutex::lock may throw, and nothing may throw out of the library) and read without it
// once set. fnCreate returns NULL when there is no memory; the next call then tries again.
template <typename T, typename FCreate>
T* SingletonGet(std::atomic<T*>& rInstance, pthread_mutex_t& rMutex, FCreate fnCreate)
{
    T* pInstance = rInstance.load(std::memory_order_acquire);
    if (pInstance != nullptr) return pInstance;
    pthread_mutex_lock(&rMutex);
    pInstance = rInstance.load(std::memory_order_relaxed);
    if (pInstance == nullptr) {
        pInstance = fnCreate();
        rInstance.store(pInstance, std::memory_order_release);
    }
    pthread_mutex_unlock(&rMutex);
    return pInstance;
}

// Forgets the instance and hands it (or NULL) to fnDestroy, under rMutex, so that no creation
// overlaps the destruction. REQUIRES: nobody uses the instance any more.
template <typename T, typename FDestroy>
void SingletonRelease(std::atomic<T*>& rInstance, pthread_mutex_t& rMutex, FDestroy fnDestroy)
{
    pthread_mutex_lock(&rMutex);
    fnDestroy(rInstance.exchange(nullptr, std::memory_order_acq_rel));
    pthread_mutex_unlock(&rMutex);
}

#endif
