// Listen loop and packet relay (placeholder until the handlers land): the loop only idles.
#include <unistd.h>

#include "CTolvaneHandle.h"

int32_t CTolvaneHandle::ProcessListen() {
    ResLock();
    SetRunFlag(1);
    while (GetRunFlag() != 0) {
        ResUnlock();
        usleep(200000);
        ResLock();
    }
    ResUnlock();
    return -1;
}

int32_t CTolvaneHandle::OnListenEventRecvData(void* pReadSet, void* pWriteSet, void* pExceptSet) {
    (void)pReadSet;
    (void)pWriteSet;
    (void)pExceptSet;
    return 0;
}
