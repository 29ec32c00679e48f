// Micro benchmark: the model work of one pass of the listen loop over 20 channels.
//
// What ProcessListen and OnListenEventRecvData ask of CModelCall between two waits, without the
// system calls: BuildFdSets fills the read set; then, for each channel in list order, the
// readiness test (active flag, listen descriptor, its bit) and, for a ready channel, the
// snapshot reads in the handler's order (relay socket, protocol, port, group address, loopback
// port, loopback address, call id, call status by call id), the listen descriptor again and
// the retry-count reset. Arg: how many of the 20 channels are ready in the pass (1 is a quiet
// system, one datagram per wait; 20 is every channel busy).
#include <sys/select.h>

#include <benchmark/benchmark.h>

#include "CModelCall.h"
#include "MicroSetup.h"

namespace {

const int32_t kChannels = 20;

void BM_ListenPassModelWork(benchmark::State& state) {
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
    char szAddr[32];
    char szTransAddr[32];
    for (auto _ : state) {
        int32_t nMaxFd = pModel->BuildFdSets(&stReadSet, nullptr, nullptr);
        benchmark::DoNotOptimize(nMaxFd);
        benchmark::DoNotOptimize(&stReadSet);
        int64_t nSum = 0;
        for (int32_t i = 0; pModel->IsValidIndex(i) == 1; ++i) {
            if (pModel->GetActive(i) == 0) continue;
            int32_t nSocket = pModel->GetSocketFd(i);
            if (nSocket < 0 || nSocket >= FD_SETSIZE || !FD_ISSET(nSocket, &stReadySet)) continue;
            nSum += pModel->GetTransSocketFd(i);
            nSum += pModel->GetProtocol(i);
            nSum += pModel->GetPort(i);
            pModel->GetAddr(i, szAddr, sizeof(szAddr));
            nSum += pModel->GetTransPort(i);
            pModel->GetTransAddr(i, szTransAddr, sizeof(szTransAddr));
            int32_t nCallId = pModel->GetCallId(i);
            nSum += pModel->GetCallStatus(nCallId);
            nSum += pModel->GetSocketFd(i);
            pModel->ResetRetryCnt(i);
        }
        benchmark::DoNotOptimize(nSum);
        benchmark::DoNotOptimize(szAddr);
        benchmark::DoNotOptimize(szTransAddr);
    }
    state.SetItemsProcessed(state.iterations() * nReady);
    state.counters["ready"] = nReady;
}
BENCHMARK(BM_ListenPassModelWork)->Arg(1)->Arg(5)->Arg(20);

// The read set alone: the part of every pass that does not depend on traffic.
void BM_BuildFdSets(benchmark::State& state) {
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
