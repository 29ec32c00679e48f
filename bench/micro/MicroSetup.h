// Internal to the micro benchmarks: the model state they run against.
#ifndef TOLVANE_BENCH_MICROSETUP_H
#define TOLVANE_BENCH_MICROSETUP_H

#include <stdint.h>

namespace bench {

// Error lines only, so that no benchmark measures the logger.
void QuietLogs();

// Fills the configuration store with nChannels multicast entries (239.255.10.i, port 5000+2i)
// and loads them into the CModelCall singleton. Every channel is marked active with a made-up
// listen descriptor kFirstFakeFd + i (the model only stores descriptors; nothing is opened)
// and its call marked CALL_STATUS_TALKING, as in the middle of a relayed page.
// Returns the number of channels loaded.
int32_t LoadTalkingChannels(int32_t nChannels);

const int32_t kFirstFakeFd = 100;

}  // namespace bench

#endif
