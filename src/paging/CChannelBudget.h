// Internal: how many whole channels the process's descriptors can serve.
//
// A channel serves a page only with every descriptor it needs open at once; listen sockets
// opened for channels whose relay socket can then never be opened serve nothing (with 30
// descriptors and 20 channels, 0 of 20 pages were served). The loads and the listen checks
// therefore open channels in priority order (list order: the configuration index) only as far
// as whole channels fit.
//
// Stateless; the count is taken from the system at each call. Callers hold CTolvaneHandle's
// resource lock, so that no channel opens or closes a socket meanwhile; other threads of the
// process may still open descriptors, which the spare leaves room for.
#ifndef TOLVANE_PAGING_CCHANNELBUDGET_H
#define TOLVANE_PAGING_CCHANNELBUDGET_H

#include <stdint.h>

class CModelCall;

class CChannelBudget {
public:
    // The descriptors one channel needs while it serves a page: its listen socket and its
    // relay socket. Every sum of the budget goes through here.
    static int32_t DescriptorsPerChannel();
    // Of those, the ones the listen wait watches, which must lie below FD_SETSIZE.
    static int32_t WatchedPerChannel();

    struct Held {
        int32_t nAll;      // descriptors the channels of the current list hold now
        int32_t nWatched;  // of those, listen sockets
    };
    static Held HeldByChannels(CModelCall* pModelCall);
    // How many channels can be served at once: the descriptors below the soft limit that are
    // not open now, less a spare for the process's own transient use, plus what the channels
    // hold already, in whole channels, the watched ones below FD_SETSIZE. Descriptors are
    // probed up to 4096 (a relay socket needs no more). At least 0; a limit that cannot be
    // read counts as FD_SETSIZE.
    static int32_t ChannelsThatFit(const Held& stHeld);
};

#endif
