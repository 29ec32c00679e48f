// Internal: how many whole channels the process's descriptors can serve.
//
// A channel serves a page only with every descriptor it needs open at once (its listen socket,
// its relay socket and, with a control address, its control socket); listen sockets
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
    // The descriptors channel nIndex of the current list needs while it serves a page: its
    // listen socket, its relay socket and, when it has a control address, its control socket.
    // Every sum of the budget goes through here.
    static int32_t DescriptorsFor(CModelCall* pModelCall, int32_t nIndex);
    // Of those, the ones the listen wait watches (listen and control), which must lie below
    // FD_SETSIZE.
    static int32_t WatchedFor(CModelCall* pModelCall, int32_t nIndex);

    struct Held {
        int32_t nAll;      // descriptors the channels of the current list hold now
        int32_t nWatched;  // of those, listen and control sockets
    };
    // What the channels hold: their listen and relay sockets, and nControl control sockets
    // (CControlSockets::Count, which the handle owns).
    static Held HeldByChannels(CModelCall* pModelCall, int32_t nControl);
    // The descriptors not open now that a channel may take: those below the soft limit less a
    // spare for the process's own transient use (nAll, which may be negative when the spare is
    // not there), and of the free ones those below FD_SETSIZE (nWatched). Descriptors are
    // probed up to 4096 (a relay socket needs no more); a limit that cannot be read counts as
    // FD_SETSIZE.
    static Held FreeNow();
    // How many channels can be served at once: walking the current list in priority order,
    // each channel's own need (DescriptorsFor, WatchedFor) taken from what is free now plus
    // what the channels hold already, as far as whole channels fit. At least 0.
    static int32_t ChannelsThatFit(CModelCall* pModelCall, const Held& stHeld);
};

#endif
