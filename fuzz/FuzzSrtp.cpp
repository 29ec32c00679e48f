// Fuzz target: the keyed channel's hostile inputs, through CSrtpSession and the guards' parser:
// key texts (ParseKeys, ParseSuite), source lists (ParseSourceList) and datagrams
// (Unprotect on a session of a fixed key, so that the rollover search runs on every failed
// datagram of a fresh session: the interval is not reached within one run).
//
// Input: the first byte picks what the rest is; the rest is a text or a datagram. Every result
// must be 0 or -1; a datagram that authenticates must come out no longer than it went in.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "CSrtpSession.h"
#include "ChannelGuards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1) return 0;
    const uint8_t nMode = pData[0] % 3;
    const std::string strText(reinterpret_cast<const char*>(pData + 1), nSize - 1);
    if (nMode == 0) {
        uint8_t aKeys[CSrtpSession::kMaxKeys][CSrtpSession::kKeySaltSize];
        int32_t nKeys = 0;
        int32_t nSuite = 0;
        const int32_t nResult = CSrtpSession::ParseKeys(strText.c_str(), aKeys, &nKeys);
        if (nResult != 0 && nResult != -1) abort();
        if (nResult == 0 && (nKeys < 1 || nKeys > CSrtpSession::kMaxKeys)) abort();
        const int32_t nSuiteResult = CSrtpSession::ParseSuite(strText.c_str(), &nSuite);
        if (nSuiteResult != 0 && nSuiteResult != -1) abort();
    } else if (nMode == 1) {
        uint32_t aSources[kMaxChannelSources];
        int32_t nCount = -1;
        const int32_t nResult =
            ParseSourceList(strText.c_str(), aSources, kMaxChannelSources, &nCount);
        if (nResult != 0 && nResult != -1) abort();
        if (nResult == 0 && (nCount < 0 || nCount > kMaxChannelSources)) abort();
    } else {
        uint8_t aKeys[1][CSrtpSession::kKeySaltSize];
        for (int i = 0; i < CSrtpSession::kKeySaltSize; ++i) aKeys[0][i] = static_cast<uint8_t>(i);
        CSrtpSession* pSession = CSrtpSession::Create(aKeys, 1, CSrtpSession::kSuite80, "Fuzz");
        if (pSession == nullptr) abort();
        std::vector<uint8_t> vBuf(pData + 1, pData + nSize);
        int32_t nLen = static_cast<int32_t>(vBuf.size());
        const int32_t nResult = pSession->Unprotect(vBuf.empty() ? nullptr : vBuf.data(), &nLen);
        if (nResult != 0 && nResult != -1) abort();
        if (nResult == 0 && (nLen < 0 || static_cast<size_t>(nLen) > vBuf.size())) abort();
        delete pSession;
    }
    return 0;
}
