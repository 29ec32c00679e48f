// Internal: see CChannelBudget.h.
#include "CChannelBudget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>

#include "CModelCall.h"

namespace {

// Left free for what the process opens for a moment (an IPC send's socket, a file the host
// reads) so that a channel's relay socket is not the one that fails then.
const int32_t kSpareDescriptors = 2;
// Descriptors probed at most; with 20 channels a limit above this buys nothing more.
const int32_t kProbeLimit = 4096;

int32_t SoftLimit()
{
    struct rlimit stLimit;
    if (getrlimit(RLIMIT_NOFILE, &stLimit) != 0) return FD_SETSIZE;
    if (stLimit.rlim_cur == RLIM_INFINITY || stLimit.rlim_cur > static_cast<rlim_t>(kProbeLimit)) {
        return kProbeLimit;
    }
    return static_cast<int32_t>(stLimit.rlim_cur);
}

// Descriptors of [nFrom, nTo) that are not open. One probe a descriptor: done per load and per
// listen check that finds a channel without its socket, never per datagram.
int32_t CountFree(int32_t nFrom, int32_t nTo)
{
    int32_t nFree = 0;
    for (int32_t nFd = nFrom; nFd < nTo; ++nFd) {
        if (fcntl(nFd, F_GETFD) == -1) ++nFree;
    }
    return nFree;
}

}  // namespace

int32_t CChannelBudget::DescriptorsFor(CModelCall* pModelCall, int32_t nIndex)
{
    const int32_t nRelay = 1;
    return WatchedFor(pModelCall, nIndex) + nRelay;
}

int32_t CChannelBudget::WatchedFor(CModelCall* pModelCall, int32_t nIndex)
{
    const int32_t nListen = 1;
    const int32_t nControl = pModelCall->GetCtrlAddrRef(nIndex) != nullptr ? 1 : 0;
    return nListen + nControl;
}

CChannelBudget::Held CChannelBudget::HeldByChannels(CModelCall* pModelCall, int32_t nControl)
{
    Held stHeld = {nControl, nControl};
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        if (pModelCall->GetSocketFd(i) >= 0) {
            ++stHeld.nAll;
            ++stHeld.nWatched;
        }
        if (pModelCall->GetTransSocketFd(i) >= 0) ++stHeld.nAll;
    }
    return stHeld;
}

CChannelBudget::Held CChannelBudget::FreeNow()
{
    const int32_t nLimit = SoftLimit();
    const int32_t nWatchLimit = nLimit < FD_SETSIZE ? nLimit : FD_SETSIZE;
    const int32_t nFreeLow = CountFree(0, nWatchLimit);
    const int32_t nFreeHigh = nLimit > nWatchLimit ? CountFree(nWatchLimit, nLimit) : 0;
    Held stFree = {nFreeLow + nFreeHigh - kSpareDescriptors, nFreeLow};
    return stFree;
}

int32_t CChannelBudget::ChannelsThatFit(CModelCall* pModelCall, const Held& stHeld)
{
    const Held stFree = FreeNow();
    int32_t nAll = stFree.nAll + stHeld.nAll;
    int32_t nWatched = stFree.nWatched + stHeld.nWatched;
    int32_t nFit = 0;
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        const int32_t nNeed = DescriptorsFor(pModelCall, i);
        const int32_t nNeedWatched = WatchedFor(pModelCall, i);
        if (nNeed > nAll || nNeedWatched > nWatched) break;
        nAll -= nNeed;
        nWatched -= nNeedWatched;
        ++nFit;
    }
    return nFit;
}
