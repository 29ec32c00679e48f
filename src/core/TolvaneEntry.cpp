// Internal: the seven exported entry points of libtolvane (declared in the public header
// tolvane/tolvane.h). They are the only symbols the shared library exports, with C linkage.
//
// Every entry point that acts on the service object holds it through a CTolvaneHandleRef, so a
// TolvaneStop on another thread never destroys the handle under it. Once TolvaneStop has begun,
// TolvaneHeartBeat and TolvaneIpcHandle leave the handle alone until the next TolvaneRun: the
// heartbeat loop of TolvaneThread keeps calling, and nothing accumulates.
#include "tolvane/tolvane.h"

#include <pthread.h>
#include <stddef.h>
#include <unistd.h>

#include "CLogLimiter.h"
#include "CTolvaneHandle.h"
#include "CTolvaneHandleRef.h"
#include "LogTag.h"
#include "MsgGroup.h"
#include "zulog.h"

#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const useconds_t kHeartBeatUs = 200000;
const useconds_t kStopPauseUs = 1000000;

// Groups that only the library posts to itself: base ticks and due timers. A peer that sends
// one would drive the listen checks (a tick of TIMER_CHECK_LISTEN ends a live page).
bool IsInternalGroup(int32_t nId)
{
    return MsgGroupOf(nId) == kMsgGroupTimer;
}

// Phone commands and broadcasts carry nothing in their data that a handler reads; their data
// is not copied into the queue, so a peer cannot park memory there with them.
bool CarriesNoData(int32_t nId)
{
    const uint32_t nGroup = MsgGroupOf(nId);
    return nGroup == kMsgGroupPhone || nGroup == kMsgGroupStatus ||
           (nId >= MSG_CONFIG_CHANGED && nId <= MSG_LOG_LEVEL);
}

// A status query is answered to the id in its param1: only to the sender itself, so that no
// peer can point the receiver's records at a third process (the phone).
bool IsForeignQuery(const IPC_MSG* pMsg)
{
    return pMsg->id == MSG_QUERY_STATUS && (pMsg->param1 != pMsg->from || pMsg->from < 1);
}

CLogLimiter g_cInternalIdLog;
CLogLimiter g_cForeignQueryLog;

}  // namespace

TOLVANE_EXPORT int TolvaneThreadMain(void)
{
    pthread_t tThread;
    int nRet = pthread_create(&tThread, nullptr, TolvaneThread, nullptr);
    // Nobody joins this thread; detached, it leaves nothing behind if its start fails.
    if (nRet == 0) pthread_detach(tThread);
    return nRet;
}

TOLVANE_EXPORT void* TolvaneThread(void* arg)
{
    (void)arg;
    TolvaneShowVersion();
    if (TolvaneRun() < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Tolvane run failed", TOLVANE_LOG_HERE);
        return nullptr;
    }
    zu_log_debug(TOLVANE_LOG_PREFIX "Tolvane run ok", TOLVANE_LOG_HERE);
    for (;;) {
        usleep(kHeartBeatUs);
        TolvaneHeartBeat();
    }
    return nullptr;
}

TOLVANE_EXPORT int TolvaneRun(void)
{
    CTolvaneHandleRef cRef(CTolvaneHandleRef::kStart);
    if (cRef.Get() == nullptr) return -1;
    return cRef.Get()->Run();
}

TOLVANE_EXPORT int TolvaneStop(void)
{
    {
        CTolvaneHandleRef cRef(CTolvaneHandleRef::kStop);
        if (cRef.Get() != nullptr) cRef.Get()->Stop();
    }
    // The worker loops end during the pause (both at once: the stop wakes the MsgHandle thread's
    // event and the ListenHandle thread's socket wait); ReleaseInstance joins what is left.
    usleep(kStopPauseUs);
    CTolvaneHandle::ReleaseInstance();
    return 0;
}

TOLVANE_EXPORT int TolvaneHeartBeat(void)
{
    CTolvaneHandleRef cRef(CTolvaneHandleRef::kQueue);
    if (cRef.Get() == nullptr) return -1;
    return cRef.Get()->AddBaseTick();
}

TOLVANE_EXPORT void TolvaneShowVersion(void)
{
    CTolvaneHandleRef cRef(CTolvaneHandleRef::kUse);
    if (cRef.Get() != nullptr) cRef.Get()->ShowVersion();
}

TOLVANE_EXPORT void TolvaneIpcHandle(IPC_MSG* msg, void* context)
{
    (void)context;
    CTolvaneHandleRef cRef(CTolvaneHandleRef::kQueue);
    CTolvaneHandle* pHandle = cRef.Get();
    if (msg == nullptr || pHandle == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return;
    }
    // The library's own process does not take its own broadcasts (ids up to 8, negative ids
    // included); its commands with larger ids pass.
    if (msg->from == IPC_ID_SELF && msg->id <= MSG_LOG_LEVEL) {
        zu_log_debug(TOLVANE_LOG_PREFIX "Recv ipc from self", TOLVANE_LOG_HERE);
        return;
    }
    if (IsInternalGroup(msg->id)) {
        if (g_cInternalIdLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
            zu_log_warn(TOLVANE_LOG_PREFIX
                        "Drop ipc msg id 0x%X from id %d: internal to the library",
                        TOLVANE_LOG_HERE, static_cast<unsigned int>(msg->id), msg->from);
        }
        return;
    }
    if (IsForeignQuery(msg)) {
        if (g_cForeignQueryLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Drop status query from id %d: answer to id %d",
                        TOLVANE_LOG_HERE, msg->from, msg->param1);
        }
        return;
    }
    // A length field within 20 of INT32_MIN would overflow the subtraction (and wrap to a huge
    // positive length to copy); such a record carries no data either way.
    int32_t nDataLen =
        msg->len < INT32_MIN + IPC_MSG_HEADER_SIZE ? INT32_MIN : msg->len - IPC_MSG_HEADER_SIZE;
    zu_log_debug(TOLVANE_LOG_PREFIX
                 "Recv ipc msg, \t\t\t\t id = 0x%X, from id = 0x%X, "
                 "msg->param1 = 0x%X, msg->param2 = 0x%X, msg->len = %d",
                 TOLVANE_LOG_HERE, static_cast<unsigned int>(msg->id),
                 static_cast<unsigned int>(msg->from), static_cast<unsigned int>(msg->param1),
                 static_cast<unsigned int>(msg->param2), nDataLen);
    // The queue takes no data for a length below 1; it refuses the record at its bound.
    void* pData = CarriesNoData(msg->id) ? nullptr : IPC_MSG_DATA(msg);
    pHandle->AddIpcMsg(msg->id, msg->param1, msg->param2, pData, nDataLen);
}
