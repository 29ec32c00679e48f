// Test support for the IPC service tests: a receiver that records what it is given.
#ifndef TOLVANE_TESTS_SERVICES_IPC_TEST_UTIL_H
#define TOLVANE_TESTS_SERVICES_IPC_TEST_UTIL_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "ipc_host.h"

struct IpcGot {
    int nLen;
    int nId;
    int nFrom;
    int nParam1;
    int nParam2;
    std::vector<unsigned char> vData;
    std::thread::id tid;
};

// Records every record delivered to it. Register with ipc_register(id, IpcInbox::Receive, &inbox).
class IpcInbox {
public:
    static void Receive(IPC_MSG* pMsg, void* pCtx);

    // Waits (at most nMs) until at least n records have arrived; returns how many there are.
    size_t WaitFor(size_t n, int nMs = 5000);
    std::vector<IpcGot> Got();

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<IpcGot> m_vGot;
};

#endif
