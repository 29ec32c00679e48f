// Internal: the service object of libtolvane.
//
// CTolvaneHandle owns the resource lock, the message lock, the wake-up event, the message queue
// (CMsgQueue), the tick timers (CTimerList) and its life state (CLifeState), and runs the two
// worker threads (MsgHandle, ListenHandle); the process keeps it in a CInstanceSlot. Those parts
// hold the data and its invariants; the members named below keep the protocol (locks, wake-ups,
// log lines) and hand the work on. The paging handlers (configuration reload, listen loop,
// stream supervision, call control) are member functions kept in src/paging.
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
#include <sys/select.h>

#include <atomic>

#include "CControlSockets.h"
#include "CInstanceSlot.h"
#include "CLifeState.h"
#include "CListenWake.h"
#include "CMsgQueue.h"
#include "CStaticLock.h"
#include "CTimerList.h"
#include "ThreadSafety.h"

class CLock;
class CModelCall;
class CSocketHandle;
class CEvent;
class CReportOutbox;
class CPagingChannel;

class CTolvaneHandle {
public:
    // Creates the handle on the first call (safe against concurrent first calls) and returns it.
    static CTolvaneHandle* GetInstance() TOLVANE_EXCLUDES(s_oInstanceMutex);
    // Destroys the handle and forgets it; a later GetInstance creates a fresh one. Before the
    // handle goes, its worker loops are told to end and both threads are joined, and every
    // entry point still using it has let go; a second ReleaseInstance meanwhile waits for the
    // first. REQUIRES: not called by a worker thread, nor while the caller pins the handle.
    static void ReleaseInstance() TOLVANE_EXCLUDES(s_oInstanceMutex);

    // ---- lifecycle ----
    // Network gate, then creates the MsgHandle and ListenHandle threads and queues the start-up
    // configuration message. 0 started or already running, -1 a thread could not be created.
    int32_t Run();
    // Unregisters from IPC and clears the run flag when it was set, and in every case ends the
    // worker loops for good (RequestStop) and wakes the MsgHandle thread. Does not wait for the
    // threads: ReleaseInstance joins them. Always 0.
    int32_t Stop();
    void ShowVersion();
    // 1 when the phone's network is usable (section 29: key 5 non-zero and a real address in
    // key 21), else 0. Reads the configuration store on every call.
    int32_t IsNetworkValid();
    // The run flag: 1 while the worker loops run. No lock; atomic. Once the handle has been
    // stopped, SetRunFlag(1) leaves the flag at 0, so a worker thread that starts late cannot
    // undo a stop.
    int32_t GetRunFlag();
    void SetRunFlag(int32_t nFlag);

    // ---- message queue and dispatch ----
    // The queue's bound for what comes in through the IPC boundary (AddIpcMsg): no record is
    // taken while kMaxQueuedMsgs records, or data that would pass kMaxQueuedBytes in all, are
    // waiting. The library's own messages (AddMsg) always go in, and count towards the bound.
    static constexpr int32_t kMaxQueuedMsgs = CMsgQueue::kMaxMsgs;
    static constexpr int64_t kMaxQueuedBytes = CMsgQueue::kMaxBytes;
    // Queues a copy of the message (data copied when non-NULL and len >= 1). 0 queued, or
    // folded into a queued change of the same section (CMsgQueue::IsFoldedIntoQueued); -1 no
    // memory. Any thread; takes only the message lock. For the library's own messages.
    int32_t AddMsg(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen)
        TOLVANE_EXCLUDES(m_pMsgLock);
    // As AddMsg, for a record handed to TolvaneIpcHandle: -1 also when the queue is at its
    // bound, with a warn line (a limited number a second). Any thread; message lock only.
    int32_t AddIpcMsg(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen)
        TOLVANE_EXCLUDES(m_pMsgLock);
    // Queues a base tick (MSG_BASE_TIMER, param1 0), for TolvaneHeartBeat. A tick that would
    // only count the timers on (no timer falls due on it and the report outbox is empty) is
    // queued without waking the MsgHandle thread: it is dispatched in its place in the queue
    // by the next wake-up, at the latest that of the tick on which a timer falls due, so every
    // timer fires on the same tick as when each tick woke the thread. 0 queued, -1 no memory.
    // Any thread; message lock only.
    int32_t AddBaseTick() TOLVANE_EXCLUDES(m_pMsgLock);
    // Body of the MsgHandle thread: dispatches until the run flag is 0. Returns 0.
    int32_t ProcessMsg() TOLVANE_EXCLUDES(m_pMsgLock, m_pResLock);
    // Dispatches one message by id group under the resource lock. Returns 0.
    int32_t OnMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen)
        TOLVANE_EXCLUDES(m_pResLock);
    int32_t DelAllMsg() TOLVANE_EXCLUDES(m_pMsgLock);
    // The message lock and the resource lock, taken and given back by hand: the listen loop
    // gives the resource lock up around its wait and its idle pause, the dispatch loop the message
    // lock around each handler. A plain scope takes a CLockGuard on the lock instead.
    void Lock() TOLVANE_ACQUIRE(m_pMsgLock);
    void Unlock() TOLVANE_RELEASE(m_pMsgLock);
    void ResLock() TOLVANE_ACQUIRE(m_pResLock);
    void ResUnlock() TOLVANE_RELEASE(m_pResLock);
    void WaitForEvent();
    void SetWaitEvent();
    void ResetWaitEvent();

    // ---- tick timers (REQUIRES: resource lock held, or the destructor) ----
    void SetTimer(int32_t nId, uint32_t nInterval) TOLVANE_REQUIRES(m_pResLock);
    void KillTimer(int32_t nId) TOLVANE_REQUIRES(m_pResLock);
    int32_t DelAllTimer() TOLVANE_REQUIRES(m_pResLock);
    int32_t OnTimer(int32_t nId) TOLVANE_REQUIRES(m_pResLock);
    int32_t OnBaseTimer() TOLVANE_REQUIRES(m_pResLock);
    // Recounts the ticks that AddBaseTick may queue without a wake-up, from the timer list and
    // the report outbox. REQUIRES: resource lock held; called by every change of the timer
    // list and by every base tick.
    void UpdateQuietTicks() TOLVANE_REQUIRES(m_pResLock);

    // ---- IPC boundary (CTolvaneHandleIpc.cpp) ----
    // The sends are called by the paging handlers with the resource lock held, which also guards
    // the report outbox, and take no lock of the library themselves; pData (nLen bytes) is the
    // caller's and is copied by the IPC service before the send returns. The routes are called only
    // by OnMessage, on the MsgHandle thread with the resource lock held; they never read the data
    // (commands and broadcasts reach them without it) and pass param1 on as the handler's one
    // argument.

    // A report to IPC_ID_PHONE. REQUIRES: resource lock held (every reporting handler holds
    // it; the report outbox is guarded by it). Never blocks and never waits for the phone.
    // First sends what the outbox holds, oldest first, as far as the phone's queue takes it.
    // While reports are still waiting there, this one is appended behind them, so that the
    // phone gets every report in the order made (a call's connect before its disconnect);
    // otherwise it is sent at once, and kept in the outbox when the phone's queue is full.
    // 0 sent or kept (a kept report goes out at a later report or base tick); -1 lost: the
    // outbox is full too, the data is larger than a call record, or the phone is not there
    // at all (not registered, or gone: nothing is kept for it). A lost report gets an error
    // line naming the message and the call id (param1), at most once a second for
    // MSG_REPORT_CONNECT and a few times a second for the others.
    int32_t SendMsgToPhone(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen)
        TOLVANE_REQUIRES(m_pResLock);
    // Sends what the report outbox holds, oldest first, until the phone's queue is full again.
    // Reports the phone cannot take for another reason than a full queue are dropped, with the
    // line of a lost report. Never blocks. REQUIRES: resource lock held. Called by
    // SendMsgToPhone and on every base tick.
    void FlushReports() TOLVANE_REQUIRES(m_pResLock);
    // FlushReports from the listen loop, at most once every 10 ms and only while reports are
    // kept: a phone that resumes reading gets the backlog as fast as it reads, not a queue's
    // worth per base tick, so that the next page's connect is not held behind it. REQUIRES:
    // resource lock held; ListenHandle thread.
    void FlushReportsSoon() TOLVANE_REQUIRES(m_pResLock);
    // ipc_broadcast to every registered id; its result (0 or -1), without a line of its own.
    // Part of the handle's interface for integrators; no handler of the library broadcasts.
    int32_t SendMsgToBroad(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                           int32_t nLen);
    // Routes a phone command (group 0x00250000) by id: MSG_READ_CALL, MSG_HANGUP_CALL,
    // MSG_HOLD_CALL and MSG_RESUME_CALL to their handler with the call id in param1; any other
    // id of the group is ignored without a line. Always 0: a handler's result goes nowhere.
    int32_t OnTolvaneMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                             int32_t nLen) TOLVANE_REQUIRES(m_pResLock);
    // Routes every id outside the timer and phone groups: MSG_CONFIG_CHANGED to
    // OnConfigChanged(param1), whose result it returns; the ids 2, 3 and 7 are ignored without a
    // line; MSG_LOG_LEVEL hands param1 to zu_log_reset_level; any other id (reports included)
    // is ignored with the warning "Unknown msg id %d". 0 but for the configuration handler.
    int32_t OnBroadMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen)
        TOLVANE_REQUIRES(m_pResLock);
    // Routes a message of the status group (0x00260000): MSG_QUERY_STATUS to
    // OnQueryStatus(param1, param2); any other id of the group (an answer sent back to us)
    // gets OnBroadMessage's "Unknown msg id %d". Always 0.
    int32_t OnStatusMessage(int32_t nId, int32_t nParam1, int32_t nParam2)
        TOLVANE_REQUIRES(m_pResLock);

    // ---- paging handlers (src/paging; REQUIRES: resource lock held, except ProcessListen,
    // which takes it itself) ----
    int32_t ProcessListen() TOLVANE_EXCLUDES(m_pResLock);
    int32_t OnListenEventRecvData(void* pReadSet, void* pWriteSet, void* pExceptSet)
        TOLVANE_REQUIRES(m_pResLock);
    // The same pass over pSet with the singletons already fetched (both non-NULL): ProcessListen
    // holds them for the thread's life, and fetching them again for every pass shows in the
    // count per datagram. An overload, not a new name: its lines keep the handler's tag. 0.
    int32_t OnListenEventRecvData(CModelCall* pModelCall, CSocketHandle* pSocketHandle,
                                  const fd_set* pSet) TOLVANE_REQUIRES(m_pResLock);
    int32_t OnListenEventTimeout(void* pReadSet, void* pWriteSet, void* pExceptSet)
        TOLVANE_REQUIRES(m_pResLock);
    int32_t OnListenEventError(void* pReadSet, void* pWriteSet, void* pExceptSet)
        TOLVANE_REQUIRES(m_pResLock);
    int32_t OnCheckListen() TOLVANE_REQUIRES(m_pResLock);
    // The ready control sockets of pReadSet (CTolvaneHandleControl.cpp): one datagram from each,
    // a stop from a call's sender ending that call. 0; -1 when pReadSet is NULL or a singleton
    // is missing.
    int32_t OnListenEventControl(void* pReadSet) TOLVANE_REQUIRES(m_pResLock);
    int32_t OnReadCall(int32_t nCallId) TOLVANE_REQUIRES(m_pResLock);
    int32_t OnHangupCall(int32_t nCallId) TOLVANE_REQUIRES(m_pResLock);
    int32_t OnHoldCall(int32_t nCallId) TOLVANE_REQUIRES(m_pResLock);
    int32_t OnResumeCall(int32_t nCallId) TOLVANE_REQUIRES(m_pResLock);
    int32_t OnConfigChanged(int32_t nSection) TOLVANE_REQUIRES(m_pResLock);
    // Sends MSG_REPORT_STATUS to IPC id nAnswerId with the channels from listen index nFirst
    // on (src/paging/CTolvaneHandleStatus.cpp). 0 sent; -1 bad parameters (nAnswerId below 1,
    // nFirst negative), no memory for the record, or not sent (a warn line, rate-limited; the
    // asker asks again).
    int32_t OnQueryStatus(int32_t nAnswerId, int32_t nFirst) TOLVANE_REQUIRES(m_pResLock);

private:
    CTolvaneHandle();
    ~CTolvaneHandle();
    CTolvaneHandle(const CTolvaneHandle&) = delete;
    CTolvaneHandle& operator=(const CTolvaneHandle&) = delete;

    // Network change (src/paging/CTolvaneHandleNetwork.cpp), called by OnConfigChanged for
    // CFG_SECTION_NETWORK. Its lines are tagged "RefreshListen", so that a log tells a refresh
    // from a reload. 0; -1 when a singleton is missing (nothing changed). REQUIRES: resource
    // lock held.
    int32_t RefreshListen() TOLVANE_REQUIRES(m_pResLock);
    // REQUIRES: resource lock held; nIndex valid, nOldFd its retired listen socket, which has
    // left the group already. Handles the datagrams still waiting on nOldFd as the listen loop
    // would, then closes it.
    void DrainRetiredListen(int32_t nIndex, int32_t nOldFd) TOLVANE_REQUIRES(m_pResLock);
    // REQUIRES: resource lock held; pChannel attached. The listen check's retry of the listen
    // sockets that are not open.
    void RetryMissingListen(CPagingChannel* pChannel) TOLVANE_REQUIRES(m_pResLock);

    friend void* MsgHandle(void* pArg);
    friend void* ListenHandle(void* pArg);
    friend class CTolvaneHandleRef;

    // ---- lifetime of the instance (CTolvaneHandleLifetime.cpp) ----
    // The exported entry points reach the handle only through a CTolvaneHandleRef, which pins
    // it in the slot: ReleaseInstance unlinks and destroys the handle only once no pin is left
    // and both worker threads are joined. The slot, every change of a handle's life state
    // (CLifeState.h) and the worker count are guarded by s_oInstanceMutex, which is always
    // taken alone (no other lock of the library is held with it).

    // Pins the instance for nMode (CTolvaneHandleRef::kStart ...; see CTolvaneHandleRef.h),
    // creating it if missing; NULL when the mode refuses or no memory.
    static CTolvaneHandle* AcquireInstance(int32_t nMode) TOLVANE_EXCLUDES(s_oInstanceMutex);
    // A new handle with its locks and event, or NULL when any of them could not be allocated.
    // Not analysed: it reads the guarded fields of a handle no other thread can see yet.
    static CTolvaneHandle* NewHandle() TOLVANE_NO_THREAD_SAFETY_ANALYSIS;
    // The instance, a new one put into the slot when it is empty; NULL when none could be made.
    // REQUIRES: s_oInstanceMutex held.
    static CTolvaneHandle* MakeInstance() TOLVANE_REQUIRES(s_oInstanceMutex);
    static void PutInstance(CTolvaneHandle* pHandle) TOLVANE_EXCLUDES(s_oInstanceMutex);
    // Every change of the life state goes through here (CLifeState::MoveTo, which refuses a
    // move back with an error line). REQUIRES: s_oInstanceMutex held, or the destructor.
    void MoveTo(CLifeState::State eTo) TOLVANE_REQUIRES(s_oInstanceMutex);
    // Retires a handle that is not retired yet; one that a release has taken further stays
    // where it is (a stop that comes while another thread releases the handle).
    // REQUIRES: s_oInstanceMutex held.
    void Retire() TOLVANE_REQUIRES(s_oInstanceMutex);
    // The state without the lock: for the run flag and Run's network gate, which only ask
    // whether the handle has been retired (a state that, once reached, stays).
    CLifeState::State GetLifeState() const { return m_oLife.Get(); }
    // Creates the worker threads of a fresh handle (the Run step after the network gate):
    // 0 created, 1 already running (nothing done), -1 retired or a thread could not be created,
    // with the line Run logs for each.
    int32_t StartWorkers() TOLVANE_EXCLUDES(s_oInstanceMutex);
    // Retires the handle (Retire) and ends both worker loops: no later SetRunFlag(1) takes effect,
    // the run flag is cleared, the MsgHandle thread and the listen wait are woken. Does not
    // unregister from IPC and does not wait. REQUIRES: s_oInstanceMutex not held.
    void RequestStop() TOLVANE_EXCLUDES(s_oInstanceMutex);
    // Joins the worker threads that Run created, once each. REQUIRES: RequestStop was called,
    // s_oInstanceMutex not held.
    void JoinWorkers() TOLVANE_EXCLUDES(s_oInstanceMutex);
    // Clears the run flag and wakes both worker loops (the second half of RequestStop).
    void WakeWorkers();
    // AddMsg and AddIpcMsg: bBounded refuses the message at the queue's bound.
    // bWake false leaves the MsgHandle thread asleep (AddBaseTick's quiet ticks).
    int32_t QueueMsg(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData, int32_t nLen,
                     bool bBounded, bool bWake) TOLVANE_EXCLUDES(m_pMsgLock);

    static CStaticLock s_oInstanceMutex;
    static pthread_cond_t s_stInstanceCond;  // signalled when a pin is put or a release ends
    // The instance, its pins, the completed releases and the stopped state. The stopped state
    // outlives the handle TolvaneStop releases, so that a handle made meanwhile
    // (TolvaneShowVersion) is still refused to the heartbeat and the IPC callback.
    static CInstanceSlot s_oSlot TOLVANE_GUARDED_BY(s_oInstanceMutex);
    // Moved only by MoveTo; read without the lock (GetLifeState).
    CLifeState m_oLife;
    // Worker threads created and not yet claimed by JoinWorkers (0-2).
    int32_t m_nWorkers TOLVANE_GUARDED_BY(s_oInstanceMutex);

    CLock* m_pResLock;
    CLock* m_pMsgLock;
    CEvent* m_pEvent;
    // Wakes the ListenHandle thread's socket wait: signalled by every handler that changes the
    // set of listen sockets (reload, network refresh) and by RequestStop. Made and closed with
    // the handle.
    CListenWake m_oListenWake;
    // The control sockets of the channels that have a control address; made again at every
    // reload and network refresh. Guarded by the resource lock.
    CControlSockets m_oControl TOLVANE_GUARDED_BY(m_pResLock);
    CMsgQueue m_oQueue TOLVANE_GUARDED_BY(m_pMsgLock);
    CTimerList m_oTimers TOLVANE_GUARDED_BY(m_pResLock);
    // Reports the phone's queue had no room for, in the order made; made with the handle (a
    // handle without it is not made), freed with it. Guarded by the resource lock.
    CReportOutbox* m_pOutbox TOLVANE_GUARDED_BY(m_pResLock);
    int64_t m_nLastListenFlushNs = 0;  // FlushReportsSoon's last try; ListenHandle thread only
    // The run flag the worker loops test on every pass; lock-free, so it stays beside the state.
    // Once the handle is retired it stays 0 (SetRunFlag(1) then leaves it at 0).
    std::atomic<int32_t> m_nRunFlag;
    // Base ticks that AddBaseTick may still queue without waking the MsgHandle thread, at most
    // kMaxQuietTicks (so that ticks never pile up in the queue for long, with no timer set).
    // Set by UpdateQuietTicks under the resource lock, cleared when a report is kept in the
    // outbox, taken one at a time by AddBaseTick.
    static constexpr int32_t kMaxQuietTicks = 4;
    std::atomic<int32_t> m_nQuietTicks;
    pthread_t m_tMsgThread;     // valid while m_nWorkers >= 1
    pthread_t m_tListenThread;  // valid while m_nWorkers == 2
};

#endif
