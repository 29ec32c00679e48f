/*
 * Diverts one chosen select call to a test's function, then counts later calls that wait on a
 * second descriptor. The state is atomic because the test arms it while another thread selects.
 */
#include "SelectHook.h"

#include <atomic>

namespace {

std::atomic<int> g_nArmedFd{-1};
std::atomic<SelectHookFn> g_pfnHook{nullptr};
std::atomic<bool> g_bFired{false};
std::atomic<int> g_nCallsAfter{0};
std::atomic<int> g_nNextFd{-1};

}  // namespace

void SelectHookArm(int nFd, SelectHookFn pfnHook, int nNextFd)
{
    // Disarming comes first and the new descriptor last, so a select that claims it finds the new
    // hook and cleared counters.
    g_nArmedFd.store(-1);
    g_bFired.store(false);
    g_nCallsAfter.store(0);
    g_nNextFd.store(nNextFd);
    g_pfnHook.store(pfnHook);
    g_nArmedFd.store(nFd);
}

bool SelectHookFired()
{
    return g_bFired.load();
}

int SelectHookCallsAfter()
{
    return g_nCallsAfter.load();
}

extern "C" int __wrap_select(int nFds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept,
                             struct timeval* pTimeout)
{
    int nFd = g_nArmedFd.load();
    if (nFd >= 0 && nFd < nFds && pRead != nullptr && FD_ISSET(nFd, pRead) &&
        g_nArmedFd.compare_exchange_strong(nFd, -1)) {
        int nResult = g_pfnHook.load()(nFds, pRead, pWrite, pExcept, pTimeout);
        g_bFired.store(true);
        return nResult;
    }
    const int nNext = g_nNextFd.load();
    if (g_bFired.load() && nNext >= 0 && nNext < nFds && pRead != nullptr &&
        FD_ISSET(nNext, pRead)) {
        g_nCallsAfter.fetch_add(1);
    }
    return __real_select(nFds, pRead, pWrite, pExcept, pTimeout);
}
