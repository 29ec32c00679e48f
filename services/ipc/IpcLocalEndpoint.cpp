// Internal to libipc: the in-process endpoint's queue and delivery loop.
#include "IpcLocalEndpoint.h"

// Passes records from posting threads to one delivery thread through a locked queue; once stop is
// set, records still queued are discarded and Post refuses new ones.
void IpcLocalEndpoint::RequestStop()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bStop = true;
    m_dqRecords.clear();
    m_cv.notify_all();
}

int IpcLocalEndpoint::Post(std::vector<unsigned char> vRecord)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_bStop) {
        return -1;
    }
    m_dqRecords.push_back(std::move(vRecord));
    m_cv.notify_one();
    return 0;
}

void IpcLocalEndpoint::Run()
{
    for (;;) {
        std::vector<unsigned char> vRecord;
        {
            std::unique_lock<std::mutex> lock(m_mtx);
            m_cv.wait(lock, [this]() { return m_bStop || !m_dqRecords.empty(); });
            if (m_bStop) {
                return;
            }
            vRecord = std::move(m_dqRecords.front());
            m_dqRecords.pop_front();
        }
        // The inner scope has released m_mtx, so a receiver may Post to this same endpoint without
        // deadlocking.
        Deliver(vRecord.data());
    }
}
