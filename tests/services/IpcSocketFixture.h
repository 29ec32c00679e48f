// Test support for the IPC socket tests: a fresh socket directory per test, the logger's
// capture on, and this process's ids unregistered at the end.
#ifndef TOLVANE_TESTS_SERVICES_IPC_SOCKET_FIXTURE_H
#define TOLVANE_TESTS_SERVICES_IPC_SOCKET_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "ipc.h"
#include "zulog_capture.h"

class IpcSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        ZuLogCaptureBegin();
    }
    void TearDown() override
    {
        ipc_unregister();
        ZuLogCaptureEnd();
    }
    std::string Sock(int nId) const { return m_dir.Path() + "/" + std::to_string(nId) + ".sock"; }
    // The error lines logged so far, once at least n are there (bounded wait).
    static std::vector<std::string> ErrorLines(size_t n)
    {
        std::vector<std::string> v;
        for (int i = 0; i < 500; ++i) {
            v.clear();
            for (const ZuLogLine& line : ZuLogCaptureLines()) {
                if (line.nLevel == 1) {
                    v.push_back(line.strText);
                }
            }
            if (v.size() >= n) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return v;
    }
    // The line with its "[tag-line]: " prefix removed.
    static std::string Text(const std::string& strLine)
    {
        size_t n = strLine.find("]: ");
        return n == std::string::npos ? strLine : strLine.substr(n + 3);
    }

    TempDir m_dir{"tolvane-ipc-test-"};
};

#endif
