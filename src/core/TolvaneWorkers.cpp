// Internal: the worker thread entry functions, see TolvaneWorkers.h.
#include "TolvaneWorkers.h"

#include <pthread.h>
#include <stddef.h>

#include "CTolvaneHandle.h"
#include "LogTag.h"
#include "zulib.h"
#include "zulog.h"

void* MsgHandle(void* pArg)
{
    CTolvaneHandle* pTolvaneHandle = static_cast<CTolvaneHandle*>(pArg);
    if (pTolvaneHandle == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "pTolvaneHandle is NULL", TOLVANE_LOG_HERE);
        // Without a join or a detach, an ended thread keeps its stack and bookkeeping until the
        // process exits.
        pthread_detach(pthread_self());
        return nullptr;
    }
    // Kept in a local so that the start and exit lines carry the same id and can be paired in the
    // log.
    int nTid = zu_thread_gettid();
    zu_log_info(TOLVANE_LOG_PREFIX "MsgHandle thread start, tid = %d", TOLVANE_LOG_HERE, nTid);
    // Holds the thread for its whole working life; the exit line is logged only once this has
    // returned.
    pTolvaneHandle->ProcessMsg();
    zu_log_info(TOLVANE_LOG_PREFIX "MsgHandle thread exit, tid = %d", TOLVANE_LOG_HERE, nTid);
    return nullptr;
}

void* ListenHandle(void* pArg)
{
    CTolvaneHandle* pTolvaneHandle = static_cast<CTolvaneHandle*>(pArg);
    if (pTolvaneHandle == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "pTolvaneHandle is NULL", TOLVANE_LOG_HERE);
        pthread_detach(pthread_self());
        return nullptr;
    }
    zu_log_info(TOLVANE_LOG_PREFIX "ListenHandle thread start, tid = %d", TOLVANE_LOG_HERE,
                zu_thread_gettid());
    // Unlike MsgHandle, this function logs nothing after its loop returns.
    pTolvaneHandle->ProcessListen();
    return nullptr;
}
