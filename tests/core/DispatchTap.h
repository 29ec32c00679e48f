// Test support (internal to tests/core): a record of every call the dispatcher makes into the
// handlers of CTolvaneHandle, taken at link time.
//
// The test binaries that use it are linked with -Wl,--wrap for the handler symbols listed in
// tests/core/CMakeLists.txt. Each call from another object file of the core (OnMessage routing
// to OnTimer, OnTolvaneMessage, OnBroadMessage; those routing on to the paging handlers) goes
// to a wrapper that calls the real handler first and then records the call with a copy of the
// data it was handed. The handlers themselves are unchanged; a recorded OnTimer(0) therefore
// means its due timers are already queued. Thread-safe.
#ifndef TOLVANE_TESTS_CORE_DISPATCHTAP_H
#define TOLVANE_TESTS_CORE_DISPATCHTAP_H

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

struct TapCall {
    std::string strHandler;  // "OnTimer", "OnBroadMessage", "OnHangupCall", ...
    int32_t nId;             // message id (routes), or the single argument (handlers)
    int32_t nParam1;
    int32_t nParam2;
    bool bDataNull;
    int32_t nLen;
    std::vector<unsigned char> vData;             // copy of the data handed to the handler
    std::chrono::steady_clock::time_point tWhen;  // when the handler returned
};

std::vector<TapCall> TapCalls();
// The recorded calls of one handler, in call order.
std::vector<TapCall> TapCallsOf(const std::string& strHandler);
void TapClear();

#endif
