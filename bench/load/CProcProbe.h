// Internal to the benchmarks: what the load generator reads about the relay processes.
//
// CPU time comes from /proc/<pid>/task/*/schedstat (nanoseconds on a CPU, user and system
// together, summed over the threads alive at the read) and /proc/<pid>/stat (user and system
// clock ticks of the whole process); peak RSS from VmHWM of /proc/<pid>/status. The allocation
// count is the shared counter file of the counting allocator (AllocCount.cpp): the first 8
// bytes hold the number of allocation calls made so far.
#ifndef TOLVANE_BENCH_CPROCPROBE_H
#define TOLVANE_BENCH_CPROCPROBE_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

struct ProcSample {
    int64_t nCpuNs = 0;  // sum over the pids of schedstat run time
    int64_t nUserTicks = 0;
    int64_t nSysTicks = 0;
    int64_t nAllocs = -1;  // -1 when no counter file was given or it cannot be read
};

class CProcProbe {
public:
    CProcProbe(std::vector<pid_t> vPids, std::string strAllocFile);

    ProcSample Sample() const;
    // Peak resident set of each pid in KiB (0 when it cannot be read).
    std::vector<int64_t> PeakRssKb() const;

private:
    std::vector<pid_t> m_vPids;
    std::string m_strAllocFile;
};

}  // namespace bench

#endif
