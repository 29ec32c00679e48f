// Test support (internal to tests/paging): the phone's call-handling process on the in-process
// IPC service, registered as IPC_ID_PHONE. It records every record it is sent and, when asked,
// answers a connect report as a phone would, by reading the call. Thread-safe: records arrive
// on a thread of the IPC service.
#ifndef TOLVANE_TESTS_PAGING_TESTPHONE_H
#define TOLVANE_TESTS_PAGING_TESTPHONE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tolvane/tolvane.h"

struct PhoneMsg {
    int nId;
    int nFrom;
    int nParam1;
    int nParam2;
    std::vector<uint8_t> vData;
};

class TestPhone {
public:
    // Registers the receiver as IPC_ID_PHONE. 0, or -1 from the IPC service.
    int Register();
    // With bOn, every MSG_REPORT_CONNECT is answered with MSG_READ_CALL for its call id, after
    // nDelayMs (a slow phone: the delay holds up the phone's receiving thread, as a busy phone
    // process would).
    void SetAutoRead(bool bOn, int nDelayMs = 0);

    // Commands, sent from IPC_ID_PHONE to the service (IPC_ID_SELF).
    void Send(int nMsgId, int nCallId);

    // Every record received with id nId (and param1 nParam1 unless it is kAnyParam).
    static const int kAnyParam = 0x7fffffff;
    std::vector<PhoneMsg> Received(int nId, int nParam1 = kAnyParam);
    size_t Count(int nId, int nParam1 = kAnyParam) { return Received(nId, nParam1).size(); }
    // Waits up to nTimeoutMs until at least nCount such records have arrived.
    bool WaitCount(int nId, int nParam1, size_t nCount, int nTimeoutMs);
    void Clear();

private:
    static void Receive(IPC_MSG* pMsg, void* pCtx);

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<PhoneMsg> m_vMsgs;  // guarded by m_mutex
    bool m_bAutoRead = false;       // guarded by m_mutex
    int m_nReadDelayMs = 0;         // guarded by m_mutex
};

#endif
