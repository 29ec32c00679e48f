// Internal to the building rig: how the rig asks the sink and the tap to dump or to end.
#ifndef TOLVANE_BENCH_PROBESIGNALS_H
#define TOLVANE_BENCH_PROBESIGNALS_H

namespace building {

// Blocks SIGTERM, SIGINT (end) and SIGUSR1 (dump) for the calling thread and returns a
// non-blocking signalfd for them, which the caller polls and closes. -1 with a message on
// stderr, prefixed by szWho, when either step fails.
int OpenControlSignals(const char* szWho);

}  // namespace building

#endif
