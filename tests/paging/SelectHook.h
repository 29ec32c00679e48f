// Test support (internal to tests/paging): a seam at select, for the binaries linked with
// -Wl,--wrap=select (see CMakeLists.txt). Every select of the statically linked library goes
// through the wrapper, which forwards it unless armed. Armed with a descriptor, the first call
// whose read set holds that descriptor runs the hook instead of the real wait, once; every
// other call goes through. The listen wait is the only select whose set names a listen socket,
// so arming with one picks out exactly the next wait of the listen loop.
#ifndef TOLVANE_TESTS_PAGING_SELECTHOOK_H
#define TOLVANE_TESTS_PAGING_SELECTHOOK_H

#include <sys/select.h>

extern "C" int __real_select(int nFds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept,
                             struct timeval* pTimeout);

// What replaces the armed call; it may call __real_select itself.
typedef int (*SelectHookFn)(int nFds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept,
                            struct timeval* pTimeout);

// Arms the hook for the next call whose read set holds nFd. Disarms what was armed before.
// Calls after it are counted when their read set holds nNextFd.
void SelectHookArm(int nFd, SelectHookFn pfnHook, int nNextFd);
// True once the armed call has run the hook.
bool SelectHookFired();
// Calls holding nNextFd that went through after the hook fired: a count above 0 means the
// caller of the hooked wait has handled its result and waits again.
int SelectHookCallsAfter();

#endif
