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

int32_t CChannelBudget::DescriptorsPerChannel()
{
    const int32_t nListen = WatchedPerChannel();
    const int32_t nRelay = 1;
    return nListen + nRelay;
}

int32_t CChannelBudget::WatchedPerChannel()
{
    return 1;
}

CChannelBudget::Held CChannelBudget::HeldByChannels(CModelCall* pModelCall)
{
    Held stHeld = {0, 0};
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        if (pModelCall->GetSocketFd(i) >= 0) {
            ++stHeld.nAll;
            ++stHeld.nWatched;
        }
        if (pModelCall->GetTransSocketFd(i) >= 0) ++stHeld.nAll;
    }
    return stHeld;
}

int32_t CChannelBudget::ChannelsThatFit(const Held& stHeld)
{
    const int32_t nLimit = SoftLimit();
    const int32_t nWatchLimit = nLimit < FD_SETSIZE ? nLimit : FD_SETSIZE;
    const int32_t nFreeLow = CountFree(0, nWatchLimit);
    const int32_t nFreeHigh = nLimit > nWatchLimit ? CountFree(nWatchLimit, nLimit) : 0;
    int32_t nAll = nFreeLow + nFreeHigh - kSpareDescriptors + stHeld.nAll;
    if (nAll < 0) nAll = 0;
    const int32_t nByAll = nAll / DescriptorsPerChannel();
    const int32_t nByWatched = (nFreeLow + stHeld.nWatched) / WatchedPerChannel();
    return nByAll < nByWatched ? nByAll : nByWatched;
}
