// Test support: the link-time wrappers of DispatchTap.h. The symbol names are the Itanium C++
// names of the CTolvaneHandle members; a member function takes the object as its first
// argument, so each wrapper is a plain C function with that signature.
#include "DispatchTap.h"

#include <mutex>

class CTolvaneHandle;

namespace {

std::mutex g_mtxTap;
std::vector<TapCall> g_vCalls;

void Record(const char* pHandler, int32_t nId, int32_t nParam1, int32_t nParam2, void* pData,
            int32_t nLen)
{
    TapCall stCall;
    stCall.strHandler = pHandler;
    stCall.nId = nId;
    stCall.nParam1 = nParam1;
    stCall.nParam2 = nParam2;
    stCall.bDataNull = pData == nullptr;
    stCall.nLen = nLen;
    stCall.tWhen = std::chrono::steady_clock::now();
    if (pData != nullptr && nLen > 0) {
        const unsigned char* p = static_cast<const unsigned char*>(pData);
        stCall.vData.assign(p, p + nLen);
    }
    std::lock_guard<std::mutex> lock(g_mtxTap);
    g_vCalls.push_back(stCall);
}

}  // namespace

std::vector<TapCall> TapCalls()
{
    std::lock_guard<std::mutex> lock(g_mtxTap);
    return g_vCalls;
}

std::vector<TapCall> TapCallsOf(const std::string& strHandler)
{
    std::vector<TapCall> vOut;
    for (const TapCall& c : TapCalls()) {
        if (c.strHandler == strHandler) vOut.push_back(c);
    }
    return vOut;
}

void TapClear()
{
    std::lock_guard<std::mutex> lock(g_mtxTap);
    g_vCalls.clear();
}

// A wrapper for a handler of the message form (id, param1, param2, data, len).
#define TAP_MESSAGE(sym, name)                                                                \
    int32_t __real_##sym(CTolvaneHandle*, int32_t, int32_t, int32_t, void*, int32_t);         \
    int32_t __wrap_##sym(CTolvaneHandle* p, int32_t nId, int32_t n1, int32_t n2, void* pData, \
                         int32_t nLen)                                                        \
    {                                                                                         \
        int32_t nRet = __real_##sym(p, nId, n1, n2, pData, nLen);                             \
        Record(name, nId, n1, n2, pData, nLen);                                               \
        return nRet;                                                                          \
    }
// A wrapper for a handler of one integer argument.
#define TAP_INT(sym, name)                                \
    int32_t __real_##sym(CTolvaneHandle*, int32_t);       \
    int32_t __wrap_##sym(CTolvaneHandle* p, int32_t nArg) \
    {                                                     \
        int32_t nRet = __real_##sym(p, nArg);             \
        Record(name, nArg, 0, 0, nullptr, 0);             \
        return nRet;                                      \
    }
// A wrapper for a handler without arguments.
#define TAP_VOID(sym, name)                 \
    int32_t __real_##sym(CTolvaneHandle*);  \
    int32_t __wrap_##sym(CTolvaneHandle* p) \
    {                                       \
        int32_t nRet = __real_##sym(p);     \
        Record(name, 0, 0, 0, nullptr, 0);  \
        return nRet;                        \
    }

extern "C" {
TAP_MESSAGE(_ZN14CTolvaneHandle16OnTolvaneMessageEiiiPvi, "OnTolvaneMessage")
TAP_MESSAGE(_ZN14CTolvaneHandle14OnBroadMessageEiiiPvi, "OnBroadMessage")
TAP_INT(_ZN14CTolvaneHandle7OnTimerEi, "OnTimer")
TAP_INT(_ZN14CTolvaneHandle10OnReadCallEi, "OnReadCall")
TAP_INT(_ZN14CTolvaneHandle12OnHangupCallEi, "OnHangupCall")
TAP_INT(_ZN14CTolvaneHandle10OnHoldCallEi, "OnHoldCall")
TAP_INT(_ZN14CTolvaneHandle12OnResumeCallEi, "OnResumeCall")
TAP_INT(_ZN14CTolvaneHandle15OnConfigChangedEi, "OnConfigChanged")
TAP_VOID(_ZN14CTolvaneHandle13OnCheckListenEv, "OnCheckListen")
}
