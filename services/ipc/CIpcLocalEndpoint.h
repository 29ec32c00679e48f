// Internal to libipc: an endpoint of the in-process transport. Senders of this process Post
// copies of records; the delivery thread hands them to the receiver in the order posted.
// Locking: m_oMutex guards m_dqRecords and m_bStop; the receiver is called without it.
#ifndef TOLVANE_SERVICES_IPC_LOCAL_ENDPOINT_H
#define TOLVANE_SERVICES_IPC_LOCAL_ENDPOINT_H

#include <condition_variable>
#include <deque>
#include <mutex>

#include "CIpcEndpoint.h"

class CIpcLocalEndpoint : public CIpcEndpoint {
public:
    CIpcLocalEndpoint(int nId, IpcReceiver pfnReceiver, void* pCtx)
        : CIpcEndpoint(nId, pfnReceiver, pCtx)
    {
    }

    void RequestStop() override;
    int Post(std::vector<unsigned char> vRecord) override;

protected:
    void Run() override;

private:
    std::mutex m_oMutex;
    std::condition_variable m_oCond;
    std::deque<std::vector<unsigned char>> m_dqRecords;
    bool m_bStop = false;
};

#endif
