// Internal: see CReportOutbox.h.
#include "CReportOutbox.h"

#include <stddef.h>

#include "zulib.h"

// The slots are left unwritten: a slot is read only after Push has filled it, and 115 KB that
// nothing has written cost no memory until a burst of reports needs them.
CReportOutbox::CReportOutbox() : m_nHead(0), m_nCount(0) {}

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
}
