// Internal to libipc: registration, sending and unregistering for both transports.
#include "CIpcService.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "CIpcLocalEndpoint.h"
#include "CIpcSocketDir.h"
#include "CIpcSocketEndpoint.h"
#include "IpcCaptureSink.h"
#include "zulog.h"

namespace {

// The wire form of a record: five int32 in host order, then the data. The caller has checked
// that 20 + nLen fits IPC_MAX_RECORD.
std::vector<unsigned char> BuildRecord(int nFrom, int nMsgId, int nParam1, int nParam2,
                                       const void* pData, int nLen)
{
    std::vector<unsigned char> vRecord(IPC_MSG_HEADER_SIZE + static_cast<size_t>(nLen));
    IPC_MSG stHead;
    stHead.len = IPC_MSG_HEADER_SIZE + nLen;
    stHead.id = nMsgId;
    stHead.from = nFrom;
    stHead.param1 = nParam1;
    stHead.param2 = nParam2;
    memcpy(vRecord.data(), &stHead, IPC_MSG_HEADER_SIZE);
    if (nLen > 0) {
        memcpy(vRecord.data() + IPC_MSG_HEADER_SIZE, pData, static_cast<size_t>(nLen));
    }
    return vRecord;
}

}  // namespace

CIpcService& CIpcService::GetInstance()
{
    static CIpcService* pService = new CIpcService();  // never freed: senders may run during exit
    return *pService;
}

int CIpcService::SetDir(const char* pszDir)
{
    std::string strDir = pszDir != nullptr ? pszDir : CIpcSocketDir::DefaultDir();
    std::lock_guard<std::mutex> oLock(m_oMutex);
    if (!m_mapEndpoints.empty()) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot change the IPC directory while ids are registered",
                   __func__, __LINE__);
        return -1;
    }
    if (CIpcSocketDir::Prepare(strDir) != 0) {
        return -1;
    }
    m_strDir = strDir;
    snprintf(m_szDirCopy, sizeof(m_szDirCopy), "%s", m_strDir.c_str());
    return 0;
}

const char* CIpcService::GetDir()
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    return m_szDirCopy;
}

int CIpcService::Register(int nId, IpcReceiver pfnReceiver, void* pCtx)
{
    if (nId <= 0 || pfnReceiver == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", __func__, __LINE__);
        return -1;
    }
    std::lock_guard<std::mutex> oLock(m_oMutex);
    if (m_mapEndpoints.count(nId) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "IPC id %d is already registered", __func__, __LINE__, nId);
        errno = EEXIST;
        return -1;
    }
    std::shared_ptr<CIpcEndpoint> pEndpoint;
    if (m_strDir.empty()) {
        pEndpoint = std::make_shared<CIpcLocalEndpoint>(nId, pfnReceiver, pCtx);
    } else {
        pEndpoint = CIpcSocketEndpoint::Create(m_strDir, nId, pfnReceiver, pCtx);
        if (!pEndpoint) {
            return -1;
        }
    }
    if (pEndpoint->Start() != 0) {
        const int nErr = errno;
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot start the delivery thread of IPC id %d: %s", __func__,
                   __LINE__, nId, strerror(nErr));
        pEndpoint->RequestStop();
        errno = nErr;
        return -1;
    }
    m_mapEndpoints[nId] = pEndpoint;
    if (m_nOwnId == 0) {
        m_nOwnId = nId;
    }
    return 0;
}

int CIpcService::OwnId()
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    return m_nOwnId;
}

int CIpcService::Send(int nFrom, int nDest, int nMsgId, int nParam1, int nParam2, const void* pData,
                      int nLen)
{
    if (nLen < 0 || (nLen > 0 && pData == nullptr) || nLen > IPC_MAX_RECORD - IPC_MSG_HEADER_SIZE ||
        nDest < -1) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", __func__, __LINE__);
        return -1;
    }
    // Captured before delivery: the capture holds every send, delivered or not.
    IpcCaptureOffer(nFrom, nDest, nMsgId, nParam1, nParam2, pData, nLen);
    std::vector<unsigned char> vRecord = BuildRecord(nFrom, nMsgId, nParam1, nParam2, pData, nLen);
    std::string strDir;
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        strDir = m_strDir;
    }
    if (strDir.empty()) {
        return SendLocal(nDest, vRecord);
    }
    return SendSockets(strDir, nDest, vRecord);
}

int CIpcService::SendLocal(int nDest, const std::vector<unsigned char>& vRecord)
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    if (nDest != -1) {
        auto it = m_mapEndpoints.find(nDest);
        if (it == m_mapEndpoints.end()) {
            errno = ENOENT;  // as the socket path says of an id nobody has
            return -1;
        }
        if (it->second->Post(vRecord) != 0) {
            errno = ECONNREFUSED;  // ending: it reads no more
            return -1;
        }
        return 0;
    }
    for (auto& stEntry : m_mapEndpoints) {
        stEntry.second->Post(vRecord);
    }
    return 0;
}

int CIpcService::SocketFd()
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    if (m_nSendFd < 0) {
        m_nSendFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_nSendFd < 0) {
            zu_log_err(TOLVANE_LOG_PREFIX "Cannot make the IPC send socket: %s", __func__, __LINE__,
                       strerror(errno));
        }
    }
    return m_nSendFd;
}

int CIpcService::SendSockets(const std::string& strDir, int nDest,
                             const std::vector<unsigned char>& vRecord)
{
    int nFd = SocketFd();
    if (nFd < 0) {
        return -1;
    }
    if (nDest != -1) {
        return CIpcSocketDir::SendTo(nFd, strDir, nDest, vRecord, false);
    }
    std::vector<int> vIds = CIpcSocketDir::ListIds(strDir);
    for (int nId : vIds) {
        CIpcSocketDir::SendTo(nFd, strDir, nId, vRecord, true);
    }
    return 0;
}

int CIpcService::Unregister()
{
    IpcCaptureNoteUnregister();
    std::map<int, std::shared_ptr<CIpcEndpoint>> mapEnding;
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        mapEnding.swap(m_mapEndpoints);
        m_nOwnId = 0;
    }
    // Outside the lock: a receiver that is running may still send while we wait for it.
    for (auto& stEntry : mapEnding) {
        stEntry.second->RequestStop();
    }
    for (auto& stEntry : mapEnding) {
        stEntry.second->Join();
    }
    return 0;
}
