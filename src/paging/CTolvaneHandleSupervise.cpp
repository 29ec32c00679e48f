// Stream supervision (placeholder until the handlers land).
#include "CTolvaneHandle.h"

int32_t CTolvaneHandle::OnListenEventTimeout(void* pReadSet, void* pWriteSet, void* pExceptSet) {
    (void)pReadSet;
    (void)pWriteSet;
    (void)pExceptSet;
    return 0;
}

int32_t CTolvaneHandle::OnListenEventError(void* pReadSet, void* pWriteSet, void* pExceptSet) {
    return OnListenEventTimeout(pReadSet, pWriteSet, pExceptSet);
}

int32_t CTolvaneHandle::OnCheckListen() { return 0; }
