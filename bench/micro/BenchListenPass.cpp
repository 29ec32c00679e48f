// Micro benchmark: the model work of one pass of the listen loop over 20 channels.
//
// What ProcessListen and OnListenEventRecvData ask of CModelCall between two waits, without the
// system calls: BuildFdSets copies the kept read set; GetReadyIndexes finds the ready channels
// in list order; for each, the index validation and the snapshot reads in the handler's order
// (relay socket, protocol, port, group address, loopback port, loopback destination, call id,
// call status by call id), the listen descriptor again and the retry-count reset. Arg: how many of
// the 20 channels are ready in the pass (1 is a quiet system, one datagram per wait; 20 is every
// channel busy).
#include <sys/select.h>

#include <benchmark/benchmark.h>

#include "CModelCall.h"
#include "MicroSetup.h"

namespace {

const int32_t kChannels = 20;

void BM_ListenPassModelWork(benchmark::State& state)
{
    bench::QuietLogs();
    if (bench::LoadTalkingChannels(kChannels) != kChannels) {
        state.SkipWithError("channels not loaded");
        return;
    }
    CModelCall* pModel = CModelCall::GetInstance();
    const int32_t nReady = static_cast<int32_t>(state.range(0));
    fd_set stReadSet;
    fd_set stReadySet;
    // The wait leaves only the ready sockets in the set; the first nReady are.
    FD_ZERO(&stReadySet);
    for (int32_t i = 0; i < nReady; ++i) FD_SET(bench::kFirstFakeFd + i, &stReadySet);
    int32_t aReady[CModelCall::kMaxListenNodes];
    for (auto _ : state) {
        int32_t nMaxFd = pModel->BuildFdSets(&stReadSet, nullptr, nullptr);
        benchmark::DoNotOptimize(nMaxFd);
        benchmark::DoNotOptimize(&stReadSet);
        int64_t nSum = 0;
        const int32_t nFound =
            pModel->GetReadyIndexes(&stReadySet, aReady, CModelCall::kMaxListenNodes);
        for (int32_t k = 0; k < nFound; ++k) {
            const int32_t i = aReady[k];
            if (pModel->IsValidIndex(i) != 1) continue;
            nSum += pModel->GetTransSocketFd(i);
            nSum += pModel->GetProtocol(i);
            nSum += pModel->GetPort(i);
            benchmark::DoNotOptimize(pModel->GetAddrRef(i));
            nSum += pModel->GetTransPort(i);
            benchmark::DoNotOptimize(pModel->GetTransDest(i));
            int32_t nCallId = pModel->GetCallId(i);
            nSum += pModel->GetCallStatus(nCallId);
            nSum += pModel->GetSocketFd(i);
            pModel->ResetRetryCnt(i);
        }
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * nReady);
    state.counters["ready"] = nReady;
}
BENCHMARK(BM_ListenPassModelWork)->Arg(1)->Arg(5)->Arg(20);

// The read set alone: the part of every pass that does not depend on traffic.
void BM_BuildFdSets(benchmark::State& state)
{
    bench::QuietLogs();
    const int32_t nChannels = static_cast<int32_t>(state.range(0));
    if (bench::LoadTalkingChannels(nChannels) != nChannels) {
        state.SkipWithError("channels not loaded");
        return;
    }
    CModelCall* pModel = CModelCall::GetInstance();
    fd_set stReadSet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pModel->BuildFdSets(&stReadSet, nullptr, nullptr));
        benchmark::DoNotOptimize(&stReadSet);
    }
}
BENCHMARK(BM_BuildFdSets)->Arg(1)->Arg(20);

}  // namespace
