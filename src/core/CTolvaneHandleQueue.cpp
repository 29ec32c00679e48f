// Internal: the message queue of CTolvaneHandle (its CMsgQueue) and its dispatch.
//
// Any thread queues (AddMsg, message lock only); the MsgHandle thread alone takes messages off
// the head, in the order queued, and dispatches each one by id group under the resource lock.
// The message lock is never held while a handler runs, so producers never wait for a handler
// or for the listen loop. The queue owns its nodes and their data. What a peer hands over is
// bounded (AddIpcMsg); the library's own messages are not refused, so the start-up
// configuration and the heartbeat's ticks survive a flood. A change of section 19 or 29 that
// finds one of its section queued is folded into it (CMsgQueue::IsFoldedIntoQueued).
#include "CTolvaneHandle.h"

#include "CEvent.h"
#include "CLock.h"
#include "CLockGuard.h"
#include "CLogLimiter.h"
#include "MsgGroup.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// A peer that floods the queue sets the rate of this line.
CLogLimiter g_cQueueFullLog;

// AddIpcMsg's line for a message the full queue drops, under its tag.
void LogQueueFull(int32_t nId)
{
    if (g_cQueueFullLog.Admit(ZU_LOG_LEVEL_WARN, "AddIpcMsg", __LINE__)) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Msg queue full, msg id 0x%X dropped", "AddIpcMsg", __LINE__,
                    static_cast<unsigned int>(nId));
    }
}

}  // namespace

int32_t CTolvaneHandle::AddMsg(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                               int32_t nLen)
{
    return QueueMsg(nId, nParam1, nParam2, pData, nLen, false, true);
}

int32_t CTolvaneHandle::AddIpcMsg(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                  int32_t nLen)
{
    return QueueMsg(nId, nParam1, nParam2, pData, nLen, true, true);
}

int32_t CTolvaneHandle::AddBaseTick()
{
    // A quiet tick is taken only while one is left: the count is never driven below 0, so a
    // tick that finds none wakes the thread.
    int32_t nQuiet = m_nQuietTicks.load();
    while (nQuiet > 0 && !m_nQuietTicks.compare_exchange_weak(nQuiet, nQuiet - 1)) {}
    return QueueMsg(MSG_BASE_TIMER, 0, 0, nullptr, 0, false, nQuiet <= 0);
}

int32_t CTolvaneHandle::QueueMsg(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                 int32_t nLen, bool bBounded, bool bWake)
{
    const int32_t nDataLen = CMsgQueue::DataLen(pData, nLen);
    // Looked at before anything is allocated, so that a flood at the bound costs no copies; the
    // test is made again under the lock that appends.
    Lock();
    bool bFolded = m_oQueue.IsFoldedIntoQueued(nId, nParam1);
    bool bFull = !bFolded && bBounded && m_oQueue.IsFull(nDataLen);
    Unlock();
    if (bFolded) return 0;
    if (bFull) {
        LogQueueFull(nId);
        return -1;
    }
    // Node and copy are made before the lock is taken, so that producers hold it only for the
    // walk to the tail and the wake-up.
    MsgNode* pNode = CMsgQueue::NewNode(nId, nParam1, nParam2, pData, nLen);
    if (pNode == nullptr) return -1;

    Lock();
    if (m_oQueue.IsFoldedIntoQueued(nId, nParam1)) {
        Unlock();
        CMsgQueue::FreeNode(pNode);
        return 0;
    }
    if (bBounded && m_oQueue.IsFull(nDataLen)) {
        Unlock();
        CMsgQueue::FreeNode(pNode);
        LogQueueFull(nId);
        return -1;
    }
    m_oQueue.Append(pNode);
    if (bWake) SetWaitEvent();
    Unlock();
    return 0;
}

int32_t CTolvaneHandle::ProcessMsg()
{
    SetRunFlag(1);
    while (GetRunFlag() != 0) {
        WaitForEvent();
        Lock();
        // Messages queued meanwhile, also by the handlers themselves (due timers), are taken in
        // the same pass, behind everything queued before them.
        while (MsgNode* pNode = m_oQueue.TakeHead()) {
            Unlock();
            OnMessage(pNode->nId, pNode->nParam1, pNode->nParam2, pNode->pData, pNode->nLen);
            Lock();
            CMsgQueue::FreeNode(pNode);
        }
        // Under the message lock: a message queued after this raises the event again, so the
        // next Wait returns at once.
        ResetWaitEvent();
        Unlock();
    }
    return 0;
}

int32_t CTolvaneHandle::OnMessage(int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
                                  int32_t nLen)
{
    CLockGuard oGuard(*m_pResLock);
    // Routing looks at the id alone, not at the sender.
    uint32_t nGroup = MsgGroupOf(nId);
    if (nGroup == kMsgGroupTimer) {
        OnTimer(nParam1);
    } else if (nGroup == kMsgGroupPhone) {
        OnTolvaneMessage(nId, nParam1, nParam2, pData, nLen);
    } else if (nGroup == kMsgGroupStatus) {
        OnStatusMessage(nId, nParam1, nParam2);
    } else {
        OnBroadMessage(nId, nParam1, nParam2, pData, nLen);
    }
    return 0;
}

int32_t CTolvaneHandle::DelAllMsg()
{
    Lock();
    m_oQueue.Clear();
    Unlock();
    return 0;
}

// Not analysed: a lock that is absent (never, for a handle NewHandle made) is not taken.
void CTolvaneHandle::Lock() TOLVANE_NO_THREAD_SAFETY_ANALYSIS
{
    if (m_pMsgLock != nullptr) m_pMsgLock->Lock();
}

void CTolvaneHandle::Unlock() TOLVANE_NO_THREAD_SAFETY_ANALYSIS
{
    if (m_pMsgLock != nullptr) m_pMsgLock->Unlock();
}

void CTolvaneHandle::ResLock() TOLVANE_NO_THREAD_SAFETY_ANALYSIS
{
    if (m_pResLock != nullptr) m_pResLock->Lock();
}

void CTolvaneHandle::ResUnlock() TOLVANE_NO_THREAD_SAFETY_ANALYSIS
{
    if (m_pResLock != nullptr) m_pResLock->Unlock();
}

void CTolvaneHandle::WaitForEvent()
{
    if (m_pEvent != nullptr) m_pEvent->Wait();
}

void CTolvaneHandle::SetWaitEvent()
{
    if (m_pEvent != nullptr) m_pEvent->Set();
}

void CTolvaneHandle::ResetWaitEvent()
{
    if (m_pEvent != nullptr) m_pEvent->Reset();
}
