// Internal: CEvent, see CEvent.h.
#include "CEvent.h"

CEvent::CEvent() : m_bSignaled(false)
{
    pthread_mutex_init(&m_stMutex, nullptr);
    pthread_cond_init(&m_stCond, nullptr);
}

// No thread may still be in Wait here: POSIX leaves destroying a condition variable with waiters
// undefined.
CEvent::~CEvent()
{
    pthread_mutex_destroy(&m_stMutex);
    pthread_cond_destroy(&m_stCond);
}

void CEvent::Set()
{
    pthread_mutex_lock(&m_stMutex);
    // Changed under the mutex, so it cannot slip in between Wait's test and its block. Repeated
    // Sets before a Reset count as one.
    m_bSignaled = true;
    pthread_cond_signal(&m_stCond);
    pthread_mutex_unlock(&m_stMutex);
}

void CEvent::Wait()
{
    pthread_mutex_lock(&m_stMutex);
    // The loop also absorbs spurious wake-ups of the condition variable.
    while (!m_bSignaled) pthread_cond_wait(&m_stCond, &m_stMutex);
    pthread_mutex_unlock(&m_stMutex);
}

void CEvent::Reset()
{
    pthread_mutex_lock(&m_stMutex);
    m_bSignaled = false;
    pthread_mutex_unlock(&m_stMutex);
}
