// Internal: construction, destruction and the lifetime of the CTolvaneHandle instance.
//
// The instance slot (CInstanceSlot: the instance, its pins, the stopped state), each handle's
// state (CLifeState) and worker threads are guarded by s_oInstanceMutex, which is never held
// while another lock of the library is taken or while anything blocks except its own condition
// variable (creating a thread does not wait for it to run). A handle goes through: fresh ->
// running (Run) -> retired (TolvaneStop, Stop or ReleaseInstance has begun) -> releasing (its
// threads are joined, its pins awaited) -> destroyed; every change of state is a MoveTo in
// this file. A retired handle is never started again; TolvaneRun waits until it is gone and
// then starts a fresh one, so two handles never run worker threads at the same time (both
// would work on the same listen model under different resource locks).
#include "CTolvaneHandle.h"

#include <new>

#include "CEvent.h"
#include "CLock.h"
#include "CLockGuard.h"
#include "CReportOutbox.h"
#include "CTolvaneHandleRef.h"
#include "TolvaneWorkers.h"
#include "zulog.h"

CStaticLock CTolvaneHandle::s_oInstanceMutex;
pthread_cond_t CTolvaneHandle::s_stInstanceCond = PTHREAD_COND_INITIALIZER;
CInstanceSlot CTolvaneHandle::s_oSlot;

CTolvaneHandle::CTolvaneHandle()
    : m_oLife(),
      m_nWorkers(0),
      m_pResLock(new (std::nothrow) CLock()),
      m_pMsgLock(new (std::nothrow) CLock()),
      m_pEvent(new (std::nothrow) CEvent()),
      m_oListenWake(),
      m_oQueue(),
      m_oTimers(),
      m_pOutbox(new (std::nothrow) CReportOutbox()),
      m_nRunFlag(0),
      m_nQuietTicks(0),
      m_tMsgThread(),
      m_tListenThread()
{
}

CTolvaneHandle::~CTolvaneHandle()
{
    // Normally ReleaseInstance has joined the threads already; this keeps the handle's locks
    // and queue alive until no worker can touch them, whoever deletes it. The deleter is the
    // handle's sole owner (a release that has ended, or NewHandle under the instance mutex), so
    // the state moves here without the mutex (destructors are not analysed).
    MoveTo(CLifeState::kReleasing);
    WakeWorkers();
    if (m_nWorkers >= 1) pthread_join(m_tMsgThread, nullptr);
    if (m_nWorkers == 2) pthread_join(m_tListenThread, nullptr);
    m_nWorkers = 0;

    if (!m_oTimers.IsEmpty()) DelAllTimer();
    if (!m_oQueue.IsEmpty()) DelAllMsg();
    delete m_pOutbox;
    m_pOutbox = nullptr;
    delete m_pEvent;
    m_pEvent = nullptr;
    delete m_pMsgLock;
    m_pMsgLock = nullptr;
    delete m_pResLock;
    m_pResLock = nullptr;
    m_nRunFlag.store(0);
}

CTolvaneHandle* CTolvaneHandle::NewHandle()
{
    CTolvaneHandle* pHandle = new (std::nothrow) CTolvaneHandle();
    // Without its resource lock the handle would run both worker threads over the model
    // unguarded, and without its event the MsgHandle thread would spin; without its outbox a
    // burst of reports would be lost: such a handle is no handle, and the next entry point
    // tries again.
    if (pHandle != nullptr && (pHandle->m_pResLock == nullptr || pHandle->m_pMsgLock == nullptr ||
                               pHandle->m_pEvent == nullptr || pHandle->m_pOutbox == nullptr)) {
        delete pHandle;
        pHandle = nullptr;
    }
    return pHandle;
}

CTolvaneHandle* CTolvaneHandle::MakeInstance()
{
    if (s_oSlot.Get() == nullptr) {
        CTolvaneHandle* pHandle = NewHandle();
        if (pHandle != nullptr) s_oSlot.Fill(pHandle);
    }
    return s_oSlot.Get();
}

void CTolvaneHandle::MoveTo(CLifeState::State eTo)
{
    m_oLife.MoveTo(eTo);
}

void CTolvaneHandle::Retire()
{
    if (m_oLife.Get() < CLifeState::kRetired) MoveTo(CLifeState::kRetired);
}

CTolvaneHandle* CTolvaneHandle::GetInstance()
{
    CLockGuard oGuard(s_oInstanceMutex);
    return MakeInstance();
}

void CTolvaneHandle::ReleaseInstance()
{
    s_oInstanceMutex.Lock();
    CTolvaneHandle* pHandle = s_oSlot.Get();
    if (pHandle == nullptr) {
        s_oInstanceMutex.Unlock();
        return;
    }
    if (pHandle->GetLifeState() == CLifeState::kReleasing) {
        // Another thread is releasing this handle: return once it is gone, as if this call
        // had destroyed it.
        uint32_t nCount = s_oSlot.Releases();
        while (s_oSlot.Releases() == nCount) s_oInstanceMutex.Wait(&s_stInstanceCond);
        s_oInstanceMutex.Unlock();
        return;
    }
    pHandle->MoveTo(CLifeState::kReleasing);
    s_oInstanceMutex.Unlock();

    // The handle stays the instance while its threads end, so that no fresh handle starts
    // workers of its own before these are gone.
    pHandle->RequestStop();
    pHandle->JoinWorkers();

    s_oInstanceMutex.Lock();
    while (s_oSlot.IsPinned()) s_oInstanceMutex.Wait(&s_stInstanceCond);
    s_oSlot.Empty();
    pthread_cond_broadcast(&s_stInstanceCond);
    s_oInstanceMutex.Unlock();

    delete pHandle;
}

CTolvaneHandle* CTolvaneHandle::AcquireInstance(int32_t nMode)
{
    s_oInstanceMutex.Lock();
    if (nMode == CTolvaneHandleRef::kStart) {
        while (s_oSlot.Get() != nullptr && s_oSlot.Get()->GetLifeState() >= CLifeState::kRetired) {
            s_oInstanceMutex.Wait(&s_stInstanceCond);
        }
        s_oSlot.SetStopped(false);
    } else if (nMode == CTolvaneHandleRef::kStop) {
        s_oSlot.SetStopped(true);
    } else if (nMode == CTolvaneHandleRef::kQueue && s_oSlot.IsStopped()) {
        s_oInstanceMutex.Unlock();
        return nullptr;
    }
    MakeInstance();
    CTolvaneHandle* pHandle = s_oSlot.Pin();
    if (pHandle != nullptr && nMode == CTolvaneHandleRef::kStop) pHandle->Retire();
    s_oInstanceMutex.Unlock();
    return pHandle;
}

void CTolvaneHandle::PutInstance(CTolvaneHandle* pHandle)
{
    if (pHandle == nullptr) return;
    CLockGuard oGuard(s_oInstanceMutex);
    s_oSlot.Unpin();
    pthread_cond_broadcast(&s_stInstanceCond);
}

int32_t CTolvaneHandle::StartWorkers()
{
    // The created threads, not only the run flag, decide "already running": between the
    // creation of the threads and their first pass the run flag is still 0. Creating them under
    // the instance mutex orders the creation before any retirement, so that JoinWorkers, which
    // runs after the handle is retired, sees every thread there is.
    s_oInstanceMutex.Lock();
    if (GetRunFlag() == 1 || m_nWorkers > 0) {
        s_oInstanceMutex.Unlock();
        zu_log_info(TOLVANE_LOG_PREFIX "MsgHandle Thread is already running", "Run", __LINE__);
        return 1;
    }
    if (GetLifeState() >= CLifeState::kRetired) {
        s_oInstanceMutex.Unlock();
        return -1;
    }
    if (pthread_create(&m_tMsgThread, nullptr, MsgHandle, this) != 0) {
        s_oInstanceMutex.Unlock();
        zu_log_err(TOLVANE_LOG_PREFIX "Create MsgHandle Thread failed", "Run", __LINE__);
        return -1;
    }
    m_nWorkers = 1;
    MoveTo(CLifeState::kRunning);
    if (pthread_create(&m_tListenThread, nullptr, ListenHandle, this) != 0) {
        s_oInstanceMutex.Unlock();
        // The MsgHandle thread keeps running until the handle is stopped and released.
        zu_log_err(TOLVANE_LOG_PREFIX "Create ListenHandle Thread failed", "Run", __LINE__);
        return -1;
    }
    m_nWorkers = 2;
    s_oInstanceMutex.Unlock();
    zu_log_info(TOLVANE_LOG_PREFIX "Create MsgHandle Thread success", "Run", __LINE__);
    return 0;
}

void CTolvaneHandle::RequestStop()
{
    // Retired before the flag is cleared: SetRunFlag(1) stores, then tests the state, so
    // whichever order the two threads run in, the flag ends at 0 (all accesses are
    // sequentially consistent).
    {
        CLockGuard oGuard(s_oInstanceMutex);
        Retire();
    }
    WakeWorkers();
}

void CTolvaneHandle::WakeWorkers()
{
    m_nRunFlag.store(0);
    SetWaitEvent();
    // The listen loop then ends at once instead of after its current wait of up to 1.2 s.
    m_oListenWake.Signal();
}

void CTolvaneHandle::JoinWorkers()
{
    int32_t nWorkers = 0;
    {
        CLockGuard oGuard(s_oInstanceMutex);
        nWorkers = m_nWorkers;
        m_nWorkers = 0;
    }
    if (nWorkers >= 1) pthread_join(m_tMsgThread, nullptr);
    if (nWorkers == 2) pthread_join(m_tListenThread, nullptr);
}
