/*
 * Plays the phone's end of the IPC exchange. Receive stores a copy of each message under the mutex
 * and wakes waiters, while the test's thread searches that list. Whether a connect report is
 * answered is decided when it arrives, so auto-read has to be set beforehand.
 */
#include "TestPhone.h"

#include <chrono>
#include <thread>

#include "ipc_host.h"

int TestPhone::Register()
{
    return ipc_register(IPC_ID_PHONE, &TestPhone::Receive, this);
}

void TestPhone::SetAutoRead(bool bOn, int nDelayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAutoRead = bOn;
    m_nReadDelayMs = nDelayMs;
}

void TestPhone::Send(int nMsgId, int nCallId)
{
    ipc_send_from(IPC_ID_PHONE, IPC_ID_SELF, nMsgId, nCallId, 0, nullptr, 0);
}

void TestPhone::Receive(IPC_MSG* pMsg, void* pCtx)
{
    TestPhone* pPhone = static_cast<TestPhone*>(pCtx);
    if (pMsg == nullptr || pPhone == nullptr) return;
    PhoneMsg stMsg;
    stMsg.nId = pMsg->id;
    stMsg.nFrom = pMsg->from;
    stMsg.nParam1 = pMsg->param1;
    stMsg.nParam2 = pMsg->param2;
    // The length includes the header, so a message no longer than that leaves vData empty.
    if (pMsg->len > IPC_MSG_HEADER_SIZE) {
        const uint8_t* pData = IPC_MSG_DATA(pMsg);
        stMsg.vData.assign(pData, pData + (pMsg->len - IPC_MSG_HEADER_SIZE));
    }
    bool bRead = false;
    int nDelayMs = 0;
    {
        std::lock_guard<std::mutex> lock(pPhone->m_mutex);
        bRead = pPhone->m_bAutoRead && stMsg.nId == MSG_REPORT_CONNECT;
        nDelayMs = pPhone->m_nReadDelayMs;
        pPhone->m_vMsgs.push_back(stMsg);
    }
    pPhone->m_cond.notify_all();
    // The delay and the reply run after the lock is released, so a test can still query the
    // messages while a slow phone sleeps.
    if (bRead) {
        if (nDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
        pPhone->Send(MSG_READ_CALL, stMsg.nParam1);
    }
}

std::vector<PhoneMsg> TestPhone::Received(int nId, int nParam1)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PhoneMsg> v;
    for (const PhoneMsg& m : m_vMsgs) {
        if (m.nId == nId && (nParam1 == kAnyParam || m.nParam1 == nParam1)) v.push_back(m);
    }
    return v;
}

bool TestPhone::WaitCount(int nId, int nParam1, size_t nCount, int nTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Recounts the whole list at each wake-up, so messages that came before the call count too; on
    // time-out the result is false.
    auto fnEnough = [&] {
        size_t n = 0;
        for (const PhoneMsg& m : m_vMsgs) {
            if (m.nId == nId && (nParam1 == kAnyParam || m.nParam1 == nParam1)) ++n;
        }
        return n >= nCount;
    };
    return m_cond.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), fnEnough);
}

void TestPhone::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Later counts start from zero; the auto-read settings stay.
    m_vMsgs.clear();
}
