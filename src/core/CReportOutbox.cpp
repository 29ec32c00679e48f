// Internal: see CReportOutbox.h.
#include "CReportOutbox.h"

#include <stddef.h>

#include "tolvane/tolvane.h"
#include "zulib.h"

// The slots are left unwritten: a slot is read only after Push has filled it, and 115 KB that
// nothing has written cost no memory until a burst of reports needs them.
CReportOutbox::CReportOutbox() : m_nHead(0), m_nCount(0), m_aUnsent(), m_nUnsentNext(0) {}

int32_t CReportOutbox::Push(int32_t nId, int32_t nParam1, int32_t nParam2, const void* pData,
                            int32_t nLen)
{
    int32_t nDataLen = pData != nullptr && nLen >= 1 ? nLen : 0;
    if (IsFull() || nDataLen > kMaxDataLen) return -1;
    Report& stSlot = m_aSlots[(m_nHead + m_nCount) % kCapacity];
    stSlot.nId = nId;
    stSlot.nParam1 = nParam1;
    stSlot.nParam2 = nParam2;
    stSlot.nLen = nDataLen;
    if (nDataLen > 0) zu_memcpy(stSlot.aData, pData, nDataLen);
    ++m_nCount;
    return 0;
}

void CReportOutbox::Pop()
{
    if (m_nCount == 0) return;
    m_nHead = (m_nHead + 1) % kCapacity;
    --m_nCount;
}

void CReportOutbox::Clear()
{
    m_nHead = 0;
    m_nCount = 0;
    for (int32_t& nUnsent : m_aUnsent) nUnsent = 0;
    m_nUnsentNext = 0;
}

int32_t CReportOutbox::PushWhenFull(int32_t nId, int32_t nParam1, int32_t nParam2,
                                    const void* pData, int32_t nLen)
{
    if (nId != MSG_REPORT_DISCONNECT) return -1;
    // A channel keeps its call id from page to page until a reload, so the call this
    // disconnect ends is the newest report of its id, and only when that is a connect.
    int32_t nConnect = FindNewest(nParam1);
    if (nConnect >= 0 && m_aSlots[(m_nHead + nConnect) % kCapacity].nId == MSG_REPORT_CONNECT) {
        RemoveAt(nConnect);
        return 0;
    }
    if (DropConnectForRoom() != 0) return -1;
    return Push(nId, nParam1, nParam2, pData, nLen);
}

int32_t CReportOutbox::Find(int32_t nId, int32_t nCallId, int32_t nFrom) const
{
    for (int32_t nPos = nFrom; nPos < m_nCount; ++nPos) {
        const Report& stReport = m_aSlots[(m_nHead + nPos) % kCapacity];
        if (stReport.nId == nId && stReport.nParam1 == nCallId) return nPos;
    }
    return -1;
}

int32_t CReportOutbox::FindNewest(int32_t nCallId) const
{
    for (int32_t nPos = m_nCount - 1; nPos >= 0; --nPos) {
        if (m_aSlots[(m_nHead + nPos) % kCapacity].nParam1 == nCallId) return nPos;
    }
    return -1;
}

void CReportOutbox::RemoveAt(int32_t nPos)
{
    if (nPos < 0 || nPos >= m_nCount) return;
    // Each later report moves up one place; only the bytes in use of a slot are copied.
    for (int32_t n = nPos; n + 1 < m_nCount; ++n) {
        Report& stTo = m_aSlots[(m_nHead + n) % kCapacity];
        const Report& stFrom = m_aSlots[(m_nHead + n + 1) % kCapacity];
        stTo.nId = stFrom.nId;
        stTo.nParam1 = stFrom.nParam1;
        stTo.nParam2 = stFrom.nParam2;
        stTo.nLen = stFrom.nLen;
        if (stFrom.nLen > 0) zu_memcpy(stTo.aData, stFrom.aData, stFrom.nLen);
    }
    --m_nCount;
}

int32_t CReportOutbox::DropConnectForRoom()
{
    int32_t nNewest = -1;
    for (int32_t nPos = 0; nPos < m_nCount; ++nPos) {
        const Report& stReport = m_aSlots[(m_nHead + nPos) % kCapacity];
        if (stReport.nId != MSG_REPORT_CONNECT) continue;
        int32_t nDisconnect = Find(MSG_REPORT_DISCONNECT, stReport.nParam1, nPos + 1);
        if (nDisconnect >= 0) {
            // A call that is over before the phone heard of it: both go.
            RemoveAt(nDisconnect);
            RemoveAt(nPos);
            return 0;
        }
        nNewest = nPos;
    }
    if (nNewest < 0) return -1;
    RememberUnsent(m_aSlots[(m_nHead + nNewest) % kCapacity].nParam1);
    RemoveAt(nNewest);
    return 0;
}

void CReportOutbox::RememberUnsent(int32_t nCallId)
{
    m_aUnsent[m_nUnsentNext] = nCallId;
    m_nUnsentNext = (m_nUnsentNext + 1) % kCapacity;
}

bool CReportOutbox::TakeUnsent(int32_t nCallId)
{
    if (nCallId == 0) return false;
    for (int32_t& nUnsent : m_aUnsent) {
        if (nUnsent == nCallId) {
            nUnsent = 0;
            return true;
        }
    }
    return false;
}
