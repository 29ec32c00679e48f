// Micro benchmark: the call-id and loopback-port pools.
//
// The model empties a pool's used table as a whole at every reload and then takes one value
// per channel, so that is what is measured: one emptying and Arg takes (1 channel, or 20).
// Every offer scans the used table up to its first empty slot, so a take costs more the more
// values are already held.
#include <stdint.h>

#include <benchmark/benchmark.h>

#include "IdPools.h"

namespace {

template <int32_t (*Take)(int32_t), int32_t (*Release)(int32_t)>
void BM_PoolRefill(benchmark::State& state)
{
    const int32_t nTakes = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        Release(0);
        for (int32_t i = 0; i < nTakes; ++i) {
            int32_t nValue = Take(i);
            benchmark::DoNotOptimize(nValue);
        }
    }
    Release(0);
    state.SetItemsProcessed(state.iterations() * nTakes);
}

BENCHMARK_TEMPLATE(BM_PoolRefill, GetUnusedCallId, SetUnusedCallId)->Arg(1)->Arg(20);
BENCHMARK_TEMPLATE(BM_PoolRefill, GetUnusedTransPort, SetUnusedTransPort)->Arg(1)->Arg(20);

}  // namespace
