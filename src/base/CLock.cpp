// Internal: CLock, see CLock.h.
#include "CLock.h"

CLock::CLock()
{
    pthread_mutex_init(&m_stMutex, nullptr);
}

CLock::~CLock()
{
    pthread_mutex_destroy(&m_stMutex);
}
