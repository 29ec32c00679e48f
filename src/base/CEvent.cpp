// Internal: CEvent, see CEvent.h.
#include "CEvent.h"

CEvent::CEvent() : m_bSignaled(false)
{
    pthread_mutex_init(&m_stMutex, nullptr);
    pthread_cond_init(&m_stCond, nullptr);
}

CEvent::~CEvent()
{
    pthread_mutex_destroy(&m_stMutex);
    pthread_cond_destroy(&m_stCond);
}

void CEvent::Set()
{
    pthread_mutex_lock(&m_stMutex);
    const bool bWasSignaled = m_bSignaled;
    m_bSignaled = true;
    pthread_mutex_unlock(&m_stMutex);
    // Signalled after the unlock: a waiter woken while the mutex is still held here would only
    // block on it again, two more system calls and a context switch on every base tick. The
    // flag was raised under the mutex, so the waiter cannot miss it. A flag already raised has
    // its wake-up under way (or its waiter busy), and needs none more.
    if (!bWasSignaled) pthread_cond_signal(&m_stCond);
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
