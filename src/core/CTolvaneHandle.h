// Internal: the service object of libtolvane.
//
// CTolvaneHandle owns the resource lock, the message lock, the wake-up event, the message queue
// and the tick timers, and runs the two worker threads (MsgHandle, ListenHandle). The paging
// handlers (configuration reload, listen loop, stream supervision, call control) are member
// functions kept in src/paging.
//
// Locks, in the only order in which they nest: resource lock, then message lock, then the
// event's own mutex. The resource lock serialises all work on the listen model, the transport
// and the timer list: the MsgHandle thread holds it around each dispatched message, the
// ListenHandle thread at all times except during its socket wait and its idle pause. The
// message lock guards only the queue; it is never held while a handler runs.
#ifndef TOLVANE_CORE_CTOLVANEHANDLE_H
#define TOLVANE_CORE_CTOLVANEHANDLE_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "MsgNode.h"
#include "TimerNode.h"

class CLock;
class CEvent;

class CTolvaneHandle {
public:
    // Creates the handle on the first call (safe against concurrent first calls) and returns it.
    static CTolvaneHandle* GetInstance();
    // Destroys the handle and forgets it; a later GetInstance creates a fresh one.
    // REQUIRES: no worker thread of the handle is running.
    static void ReleaseInstance();

    // ---- lifecycle ----
    // Network gate, then creates the MsgHandle and ListenHandle threads and queues the start-up
    // configuration message. 0 started or already running, -1 a thread could not be created.
    int32_t Run();
    // Unregisters from IPC and clears the run flag. Always 0.
    int32_t Stop();
    void ShowVersion();
    // 1 when the phone's network is usable (section 29: key 5 non-zero and a real address in
    // key 21), else 0. Reads the configuration store on every call.
    int32_t IsNetworkValid();
    int32_t GetRunFlag();
    void SetRunFlag(int32_t nFlag);

    // ---- message queue and dispatch ----
    // Queues a copy of the message (data copied when non-NULL and len >= 1). 0 queued, -1 no
    // memory. Any thread; takes only the message lock.
    int32_t AddMsg(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen);
    // Body of the MsgHandle thread: dispatches until the run flag is 0. Returns 0.
    int32_t ProcessMsg();
    // Dispatches one message by id group under the resource lock. Returns 0.
    int32_t OnMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen);
    int32_t DelAllMsg();
    void Lock();
    void Unlock();
    void ResLock();
    void ResUnlock();
    void WaitForEvent();
    void SetWaitEvent();
    void ResetWaitEvent();

    // ---- tick timers (REQUIRES: resource lock held, or the destructor) ----
    void SetTimer(int32_t nId, uint32_t nInterval);
    void KillTimer(int32_t nId);
    int32_t DelAllTimer();
    int32_t OnTimer(int32_t nId);
    int32_t OnBaseTimer();

    // ---- IPC boundary ----
    int32_t SendMsgToPhone(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen);
    int32_t SendMsgToBroad(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen);
    int32_t OnTolvaneMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen);
    int32_t OnBroadMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen);

    // ---- paging handlers (src/paging; REQUIRES: resource lock held, except ProcessListen,
    // which takes it itself) ----
    int32_t ProcessListen();
    int32_t OnListenEventRecvData(void* pReadSet, void* pWriteSet, void* pExceptSet);
    int32_t OnListenEventTimeout(void* pReadSet, void* pWriteSet, void* pExceptSet);
    int32_t OnListenEventError(void* pReadSet, void* pWriteSet, void* pExceptSet);
    int32_t OnCheckListen();
    int32_t OnReadCall(int32_t nCallId);
    int32_t OnHangupCall(int32_t nCallId);
    int32_t OnHoldCall(int32_t nCallId);
    int32_t OnResumeCall(int32_t nCallId);
    int32_t OnConfigChanged(int32_t nSection);

private:
    CTolvaneHandle();
    ~CTolvaneHandle();
    CTolvaneHandle(const CTolvaneHandle&) = delete;
    CTolvaneHandle& operator=(const CTolvaneHandle&) = delete;

    friend void* MsgHandle(void* pArg);
    friend void* ListenHandle(void* pArg);

    CLock* m_pResLock;
    CLock* m_pMsgLock;
    CEvent* m_pEvent;
    MsgNode* m_pMsgQueue;     // guarded by m_pMsgLock
    TimerNode* m_pTimerList;  // guarded by the resource lock
    std::atomic<int32_t> m_nRunFlag;
    pthread_t m_tMsgThread;
    pthread_t m_tListenThread;
};

#endif
