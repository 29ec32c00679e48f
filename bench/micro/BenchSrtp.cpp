// Micro benchmark: what a keyed channel adds per datagram, CSrtpSession::Unprotect of one SRTP
// datagram of a 20-ms G.711 page (12-byte header, 160 bytes of payload, 10-byte tag: 182
// bytes). The datagrams are made beforehand by libsrtp's sender, in order; the session is reset
// when they run out, so every measured call authenticates and decrypts (the copy of the 182
// bytes into the receive buffer is part of the figure, as the receive's own copy would be).
#ifdef TOLVANE_HAVE_SRTP
#include <arpa/inet.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "CSrtpSession.h"

namespace {

const int kDatagrams = 4096;
const uint32_t kSsrc = 0x600dcafe;

std::vector<std::vector<uint8_t>> MakePage(const uint8_t* pKey)
{
    srtp_init();
    srtp_policy_t stPolicy;
    std::memset(&stPolicy, 0, sizeof(stPolicy));
    srtp_crypto_policy_set_rtp_default(&stPolicy.rtp);
    srtp_crypto_policy_set_rtcp_default(&stPolicy.rtcp);
    stPolicy.ssrc.type = ssrc_specific;
    stPolicy.ssrc.value = kSsrc;
    stPolicy.key = const_cast<uint8_t*>(pKey);
    srtp_t pSender = nullptr;
    srtp_create(&pSender, &stPolicy);
    std::vector<std::vector<uint8_t>> vPage;
    for (int i = 0; i < kDatagrams; ++i) {
        std::vector<uint8_t> v(12 + 160 + SRTP_MAX_TRAILER_LEN, 0x55);
        v[0] = 0x80;
        v[2] = static_cast<uint8_t>(i >> 8);
        v[3] = static_cast<uint8_t>(i);
        const uint32_t nSsrc = htonl(kSsrc);
        std::memcpy(&v[8], &nSsrc, 4);
        int nLen = 172;
        srtp_protect(pSender, v.data(), &nLen);
        v.resize(static_cast<size_t>(nLen));
        vPage.push_back(v);
    }
    srtp_dealloc(pSender);
    return vPage;
}

void BM_SrtpUnprotect(benchmark::State& state)
{
    uint8_t aKeys[CSrtpSession::kMaxKeys][CSrtpSession::kKeySaltSize];
    for (int i = 0; i < CSrtpSession::kKeySaltSize; ++i) aKeys[0][i] = static_cast<uint8_t>(i * 3);
    const std::vector<std::vector<uint8_t>> vPage = MakePage(aKeys[0]);
    std::unique_ptr<CSrtpSession> pSession(
        CSrtpSession::Create(aKeys, 1, CSrtpSession::kSuite80, "BM_SrtpUnprotect"));
    uint8_t aBuf[2048];
    int i = 0;
    int64_t nFailed = 0;
    for (auto _ : state) {
        if (i == kDatagrams) {
            state.PauseTiming();
            pSession->Reset();
            i = 0;
            state.ResumeTiming();
        }
        std::memcpy(aBuf, vPage[i].data(), vPage[i].size());
        int32_t nLen = static_cast<int32_t>(vPage[i].size());
        if (pSession->Unprotect(aBuf, &nLen) != 0) ++nFailed;
        benchmark::DoNotOptimize(aBuf);
        ++i;
    }
    state.counters["failed"] = static_cast<double>(nFailed);
    state.counters["bytes"] = static_cast<double>(vPage[0].size());
}

BENCHMARK(BM_SrtpUnprotect);

}  // namespace
#endif
