// Internal to libipc: the in-process endpoint's queue and delivery loop.
#include "CIpcLocalEndpoint.h"

void CIpcLocalEndpoint::RequestStop()
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    m_bStop = true;
    m_dqRecords.clear();
    m_oCond.notify_all();
}

int CIpcLocalEndpoint::Post(std::vector<unsigned char> vRecord)
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    if (m_bStop) {
        return -1;
    }
    m_dqRecords.push_back(std::move(vRecord));
    m_oCond.notify_one();
    return 0;
}

void CIpcLocalEndpoint::Run()
{
    for (;;) {
        std::vector<unsigned char> vRecord;
        {
            std::unique_lock<std::mutex> oLock(m_oMutex);
            m_oCond.wait(oLock, [this]() { return m_bStop || !m_dqRecords.empty(); });
            if (m_bStop) {
                return;
            }
            vRecord = std::move(m_dqRecords.front());
            m_dqRecords.pop_front();
        }
        Deliver(vRecord.data());
    }
}
