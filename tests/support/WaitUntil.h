// Test support (internal to the tests): a bounded wait for a condition that another thread or
// process makes true.
#ifndef TOLVANE_TESTS_WAITUNTIL_H
#define TOLVANE_TESTS_WAITUNTIL_H

#include <chrono>
#include <thread>

// Polls fn every 5 ms until it returns true or nTimeoutMs has passed. The last result of fn.
template <typename F>
bool WaitUntil(F fn, int nTimeoutMs)
{
    auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        if (fn()) return true;
        if (std::chrono::steady_clock::now() >= tDeadline) return fn();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

#endif
