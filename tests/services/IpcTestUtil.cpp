// Test support for the IPC service tests.
#include "IpcTestUtil.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>

// Receive copies each record out of the message and stores it under the mutex, so a test can block
// in WaitFor and then inspect Got's copy while more records arrive.
void IpcInbox::Receive(IPC_MSG* pMsg, void* pCtx)
{
    IpcInbox* pInbox = static_cast<IpcInbox*>(pCtx);
    IpcGot got{pMsg->len,
               pMsg->id,
               pMsg->from,
               pMsg->param1,
               pMsg->param2,
               {},
               std::this_thread::get_id()};
    // A header-only record leaves vData empty; len 1800 with the 20-byte header gives 1780 bytes.
    if (pMsg->len > IPC_MSG_HEADER_SIZE) {
        got.vData.assign(IPC_MSG_DATA(pMsg),
                         IPC_MSG_DATA(pMsg) + (pMsg->len - IPC_MSG_HEADER_SIZE));
    }
    std::lock_guard<std::mutex> lock(pInbox->m_mtx);
    pInbox->m_vGot.push_back(std::move(got));
    pInbox->m_cv.notify_all();
}

size_t IpcInbox::WaitFor(size_t n, int nMs)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    // The predicate also covers records that came before the wait.
    m_cv.wait_for(lock, std::chrono::milliseconds(nMs), [&]() { return m_vGot.size() >= n; });
    return m_vGot.size();
}

std::vector<IpcGot> IpcInbox::Got()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_vGot;
}
