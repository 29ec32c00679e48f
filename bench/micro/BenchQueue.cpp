// Micro benchmark: queuing and dispatching one message of CTolvaneHandle.
//
// BM_QueueDispatch is the work ProcessMsg does per message, less the wake-up of the MsgHandle
// thread: AddMsg (node and data copy, message lock, append), OnMessage (resource lock, routing,
// the handler) and freeing the node. Two messages: the 200-ms base tick (the most frequent
// one) and a phone's MSG_READ_CALL for a call of a 20-channel list; Arg is the bytes of data
// copied with it (0, or a whole 1780-byte call record).
// BM_QueueBurst queues Arg messages behind each other and then frees them: the cost per
// message of a burst, which shows what the append costs as the queue grows.
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "CModelCall.h"
#include "CTolvaneHandle.h"
#include "MicroSetup.h"
#include "tolvane/tolvane.h"

namespace {

void BM_QueueDispatch(benchmark::State& state, int32_t nId)
{
    bench::QuietLogs();
    bench::LoadTalkingChannels(20);
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    const int32_t nParam1 = nId == MSG_READ_CALL ? CModelCall::GetInstance()->GetCallId(19) : 0;
    const int32_t nLen = static_cast<int32_t>(state.range(0));
    std::vector<unsigned char> vData(nLen > 0 ? nLen : 1, 0x5a);
    void* pData = nLen > 0 ? vData.data() : nullptr;
    for (auto _ : state) {
        pHandle->AddMsg(nId, nParam1, 0, pData, nLen);
        pHandle->OnMessage(nId, nParam1, 0, pData, nLen);
        pHandle->DelAllMsg();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_QueueDispatch, base_tick, MSG_BASE_TIMER)->Arg(0);
BENCHMARK_CAPTURE(BM_QueueDispatch, read_call, MSG_READ_CALL)->Arg(0)->Arg(CALLDATA_SIZE);

void BM_QueueBurst(benchmark::State& state)
{
    bench::QuietLogs();
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    const int32_t nBurst = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        for (int32_t i = 0; i < nBurst; ++i) pHandle->AddMsg(MSG_BASE_TIMER, 0, 0, nullptr, 0);
        pHandle->DelAllMsg();
    }
    state.SetItemsProcessed(state.iterations() * nBurst);
}
BENCHMARK(BM_QueueBurst)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
