// Internal: the worker thread entry functions, see TolvaneWorkers.h.
#include "TolvaneWorkers.h"

#include <pthread.h>
#include <stddef.h>

#include "CTolvaneHandle.h"
#include "zulib.h"
#include "zulog.h"

void* MsgHandle(void* pArg)
{
    CTolvaneHandle* pTolvaneHandle = static_cast<CTolvaneHandle*>(pArg);
    if (pTolvaneHandle == NULL) {
        zu_log_err(TOLVANE_LOG_PREFIX "pTolvaneHandle is NULL", "MsgHandle", __LINE__);
        pthread_detach(pthread_self());
        return NULL;
    }
    int nTid = zu_thread_gettid();
    zu_log_info(TOLVANE_LOG_PREFIX "MsgHandle thread start, tid = %d", "MsgHandle", __LINE__, nTid);
    pTolvaneHandle->ProcessMsg();
    zu_log_info(TOLVANE_LOG_PREFIX "MsgHandle thread exit, tid = %d", "MsgHandle", __LINE__, nTid);
    return NULL;
}

void* ListenHandle(void* pArg)
{
    CTolvaneHandle* pTolvaneHandle = static_cast<CTolvaneHandle*>(pArg);
    if (pTolvaneHandle == NULL) {
        zu_log_err(TOLVANE_LOG_PREFIX "pTolvaneHandle is NULL", "ListenHandle", __LINE__);
        pthread_detach(pthread_self());
        return NULL;
    }
    zu_log_info(TOLVANE_LOG_PREFIX "ListenHandle thread start, tid = %d", "ListenHandle", __LINE__,
                zu_thread_gettid());
    pTolvaneHandle->ProcessListen();
    return NULL;
}
