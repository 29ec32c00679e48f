// Internal: CTolvaneHandleRef, see CTolvaneHandleRef.h.
#include "CTolvaneHandleRef.h"

#include "CTolvaneHandle.h"

CTolvaneHandleRef::CTolvaneHandleRef(int32_t nMode)
    : m_pHandle(CTolvaneHandle::AcquireInstance(nMode))
{
}

CTolvaneHandleRef::~CTolvaneHandleRef()
{
    // PutInstance ignores a null handle; otherwise dropping the pin wakes a ReleaseInstance
    // waiting for zero.
    CTolvaneHandle::PutInstance(m_pHandle);
}
