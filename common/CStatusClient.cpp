#include "CStatusClient.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ipc_host.h"

int CStatusClient::Register(int nFirstId, int nLastId, std::string* pError)
{
    for (int nId = nFirstId; nId <= nLastId; ++nId) {
        if (ipc_register(nId, &CStatusClient::OnRecord, this) == 0) {
            m_nId = nId;
            return 0;
        }
        if (errno != EADDRINUSE && errno != EEXIST) break;
    }
    if (pError != nullptr) {
        *pError = "cannot register an IPC id of " + std::to_string(nFirstId) + ".." +
                  std::to_string(nLastId) + " in " + ipc_get_dir() + ": " + std::strerror(errno);
    }
    return -1;
}

void CStatusClient::OnRecord(IPC_MSG* pMsg, void* pCtx)
{
    CStatusClient* pThis = static_cast<CStatusClient*>(pCtx);
    if (pMsg == nullptr || pThis == nullptr || pMsg->id != MSG_REPORT_STATUS ||
        pMsg->from != IPC_ID_SELF || pMsg->len < IPC_MSG_HEADER_SIZE ||
        pMsg->len > IPC_MAX_RECORD) {
        return;
    }
    std::lock_guard<std::mutex> oLock(pThis->m_oMutex);
    // An answer to an earlier query that timed out is not this one's.
    if (pThis->m_bAnswered || pMsg->param1 != pThis->m_nAwaitFirst) return;
    const unsigned char* pData = IPC_MSG_DATA(pMsg);
    pThis->m_vAnswer.assign(pData, pData + (pMsg->len - IPC_MSG_HEADER_SIZE));
    pThis->m_bAnswered = true;
    pThis->m_oCond.notify_all();
}

std::string CStatusClient::SendError(const char* pWhat)
{
    if (errno == ENOENT || errno == ECONNREFUSED) {
        return std::string("tolvaned is not running (no IPC id 4 in ") + ipc_get_dir() + ")";
    }
    if (errno == EAGAIN || errno == ENOBUFS) return "tolvaned is busy: its IPC queue is full";
    return std::string("cannot send the ") + pWhat + " to tolvaned: " + std::strerror(errno);
}

int CStatusClient::Query(CStatusSnapshot* pSnapshot, int nTimeoutMs, std::string* pError)
{
    pSnapshot->Clear();
    do {
        const int nFirst = pSnapshot->NextIndex();
        {
            std::lock_guard<std::mutex> oLock(m_oMutex);
            m_nAwaitFirst = nFirst;
            m_bAnswered = false;
            m_vAnswer.clear();
        }
        errno = 0;
        if (ipc_send_from(m_nId, IPC_ID_SELF, MSG_QUERY_STATUS, m_nId, nFirst, nullptr, 0) != 0) {
            if (pError != nullptr) *pError = SendError("status query");
            return -1;
        }
        std::vector<unsigned char> vAnswer;
        {
            std::unique_lock<std::mutex> oLock(m_oMutex);
            const bool bAnswered = m_oCond.wait_for(oLock, std::chrono::milliseconds(nTimeoutMs),
                                                    [this] { return m_bAnswered; });
            m_nAwaitFirst = -1;
            if (!bAnswered) {
                if (pError != nullptr) {
                    *pError =
                        "no answer from tolvaned within " + std::to_string(nTimeoutMs) + " ms";
                }
                return -1;
            }
            vAnswer.swap(m_vAnswer);
        }
        const size_t nBefore = pSnapshot->Channels().size();
        if (pSnapshot->Add(vAnswer.data(), static_cast<int>(vAnswer.size()), pError) != 0) {
            return -1;
        }
        // A list that shrank between two queries answers with no channels: stop there.
        if (pSnapshot->Channels().size() == nBefore) break;
    } while (!pSnapshot->IsComplete());
    return 0;
}

int CStatusClient::SendCommand(int nMsgId, int nCallId, std::string* pError)
{
    errno = 0;
    if (ipc_send_from(m_nId, IPC_ID_SELF, nMsgId, nCallId, 0, nullptr, 0) != 0) {
        if (pError != nullptr) *pError = SendError("command");
        return -1;
    }
    return 0;
}
