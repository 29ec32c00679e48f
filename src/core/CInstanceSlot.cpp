// Internal: CInstanceSlot, see CInstanceSlot.h. The refusals below are faults of the handle's
// own lifetime code, never of anything the library receives: each is logged where it happened.
#include "CInstanceSlot.h"

#include "LogTag.h"
#include "zulog.h"

int32_t CInstanceSlot::Fill(CTolvaneHandle* pHandle)
{
    if (pHandle == nullptr || m_pHandle != nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Instance slot %s, handle not taken", TOLVANE_LOG_HERE,
                   pHandle == nullptr ? "given no handle" : "full");
        return -1;
    }
    m_pHandle = pHandle;
    return 0;
}

CTolvaneHandle* CInstanceSlot::Pin()
{
    if (m_pHandle != nullptr) ++m_nPins;
    return m_pHandle;
}

void CInstanceSlot::Unpin()
{
    if (m_nPins <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Instance slot has no pin to give back", TOLVANE_LOG_HERE);
        return;
    }
    --m_nPins;
}

int32_t CInstanceSlot::Empty()
{
    if (m_pHandle == nullptr || m_nPins > 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Instance slot %s, not emptied", TOLVANE_LOG_HERE,
                   m_pHandle == nullptr ? "empty" : "still pinned");
        return -1;
    }
    m_pHandle = nullptr;
    ++m_nReleases;
    return 0;
}
