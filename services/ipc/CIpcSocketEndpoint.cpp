// Internal to libipc: binding, receiving and checking records on one id's socket.
#include "CIpcSocketEndpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "CIpcSocketDir.h"
#include "zulog.h"

std::shared_ptr<CIpcSocketEndpoint> CIpcSocketEndpoint::Create(const std::string& strDir, int nId,
                                                               IpcReceiver pfnReceiver, void* pCtx)
{
    auto pEndpoint = std::make_shared<CIpcSocketEndpoint>(nId, pfnReceiver, pCtx);
    if (pEndpoint->Bind(strDir) != 0) {
        const int nErr = errno;  // the endpoint's descriptors are closed on the way out
        pEndpoint.reset();
        errno = nErr;
        return nullptr;
    }
    return pEndpoint;
}

CIpcSocketEndpoint::~CIpcSocketEndpoint()
{
    if (m_nFd >= 0) {
        close(m_nFd);
    }
    for (int nFd : m_anWake) {
        if (nFd >= 0) {
            close(nFd);
        }
    }
}

int CIpcSocketEndpoint::Bind(const std::string& strDir)
{
    sockaddr_un stAddr;
    if (!CIpcSocketDir::Address(strDir, Id(), stAddr)) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", __func__, __LINE__);
        errno = ENAMETOOLONG;
        return -1;
    }
    m_strPath = stAddr.sun_path;
    if (!m_pBuf) m_pBuf.reset(new unsigned char[IPC_MAX_RECORD]);
    m_nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_nFd < 0 || pipe2(m_anWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int nErr = errno;
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot make the socket of IPC id %d: %s", __func__, __LINE__,
                   Id(), strerror(nErr));
        errno = nErr;
        return -1;
    }
    // Before bind: every datagram queued from then on carries its sender's credentials.
    int nOn = 1;
    if (setsockopt(m_nFd, SOL_SOCKET, SO_PASSCRED, &nOn, sizeof(nOn)) != 0) {
        const int nErr = errno;
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot set SO_PASSCRED on IPC id %d: %s", __func__, __LINE__,
                   Id(), strerror(nErr));
        errno = nErr;
        return -1;
    }
    const sockaddr* pAddr = reinterpret_cast<const sockaddr*>(&stAddr);
    int nRc = bind(m_nFd, pAddr, sizeof(stAddr));
    int nErr = errno;
    if (nRc != 0 && nErr == EADDRINUSE) {
        // A live owner accepts a connect; a file left by a dead process refuses it.
        int nProbe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool bLive = nProbe >= 0 && connect(nProbe, pAddr, sizeof(stAddr)) == 0;
        bool bStale = !bLive && errno == ECONNREFUSED;
        if (nProbe >= 0) {
            close(nProbe);
        }
        if (bLive) {
            zu_log_err(TOLVANE_LOG_PREFIX "IPC id %d is in use by another process (%s)", __func__,
                       __LINE__, Id(), m_strPath.c_str());
            errno = EADDRINUSE;
            return -1;
        }
        if (bStale) {
            unlink(m_strPath.c_str());
            nRc = bind(m_nFd, pAddr, sizeof(stAddr));
            nErr = errno;
        }
    }
    if (nRc != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot bind %s: %s", __func__, __LINE__, m_strPath.c_str(),
                   strerror(nErr));
        errno = nErr;
        return -1;
    }
    struct stat stInfo;
    if (lstat(m_strPath.c_str(), &stInfo) != 0) {
        nErr = errno;
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot bind %s: %s", __func__, __LINE__, m_strPath.c_str(),
                   strerror(nErr));
        errno = nErr;
        return -1;
    }
    m_nIno = stInfo.st_ino;
    m_nDev = stInfo.st_dev;
    return 0;
}

void CIpcSocketEndpoint::RequestStop()
{
    if (m_bStop.exchange(true)) {
        return;
    }
    // Remove the name first, so that no sender reaches a socket that nobody will read. Only
    // our own file: a process that replaced a stale one keeps its socket.
    struct stat stInfo;
    if (m_nIno != 0 && lstat(m_strPath.c_str(), &stInfo) == 0 && stInfo.st_ino == m_nIno &&
        stInfo.st_dev == m_nDev) {
        unlink(m_strPath.c_str());
    }
    if (m_anWake[1] >= 0) {
        char chDigit = 1;
        ssize_t nIgnored = write(m_anWake[1], &chDigit, 1);
        (void)nIgnored;  // a full pipe already wakes the thread
    }
}

void CIpcSocketEndpoint::Run()
{
    while (!m_bStop.load()) {
        struct pollfd apfd[2] = {{m_nFd, POLLIN, 0}, {m_anWake[0], POLLIN, 0}};
        int nReady = poll(apfd, 2, -1);
        if (nReady < 0) {
            if (errno == EINTR) {
                continue;
            }
            zu_log_err(TOLVANE_LOG_PREFIX "Wait on IPC id %d failed: %s", __func__, __LINE__, Id(),
                       strerror(errno));
            return;
        }
        if (m_bStop.load() || (apfd[1].revents & POLLIN) != 0) {
            return;
        }
        int nUid = -1;
        bool bHaveCred = false;
        bool bTrunc = false;
        ssize_t nBytes = ReceiveOne(nUid, bHaveCred, bTrunc);
        if (nBytes < 0) {
            continue;
        }
        if (CheckRecord(nBytes, bTrunc, bHaveCred, nUid)) {
            Deliver(m_pBuf.get());
        }
    }
}

ssize_t CIpcSocketEndpoint::ReceiveOne(int& nUid, bool& bHaveCred, bool& bTrunc)
{
    // Room for the credentials and for a handful of descriptors that a peer may push on us.
    alignas(struct cmsghdr) unsigned char
        aControl[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(16 * sizeof(int))];
    struct iovec stIov = {m_pBuf.get(), static_cast<size_t>(IPC_MAX_RECORD)};
    struct msghdr stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    stMsg.msg_iov = &stIov;
    stMsg.msg_iovlen = 1;
    stMsg.msg_control = aControl;
    stMsg.msg_controllen = sizeof(aControl);
    // MSG_TRUNC: the result is the datagram's real size, so an oversize one is recognised.
    ssize_t nBytes = recvmsg(m_nFd, &stMsg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (nBytes < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            zu_log_err(TOLVANE_LOG_PREFIX "Receive on IPC id %d failed: %s", __func__, __LINE__,
                       Id(), strerror(errno));
        }
        return -1;
    }
    for (struct cmsghdr* pCmsg = CMSG_FIRSTHDR(&stMsg); pCmsg != nullptr;
         pCmsg = CMSG_NXTHDR(&stMsg, pCmsg)) {
        if (pCmsg->cmsg_level != SOL_SOCKET) {
            continue;
        }
        if (pCmsg->cmsg_type == SCM_CREDENTIALS &&
            pCmsg->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
            struct ucred stCred;
            memcpy(&stCred, CMSG_DATA(pCmsg), sizeof(stCred));
            nUid = static_cast<int>(stCred.uid);
            bHaveCred = true;
        } else if (pCmsg->cmsg_type == SCM_RIGHTS) {
            // Records never carry descriptors: close what a peer sent instead of leaking it.
            size_t nFds = (pCmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < nFds; ++i) {
                int nFd;
                memcpy(&nFd, CMSG_DATA(pCmsg) + i * sizeof(int), sizeof(int));
                close(nFd);
            }
        }
    }
    bTrunc = (stMsg.msg_flags & MSG_TRUNC) != 0;
    return nBytes;
}

bool CIpcSocketEndpoint::CheckRecord(ssize_t nBytes, bool bTrunc, bool bHaveCred, int nUid)
{
    if (!bHaveCred) {
        zu_log_err(TOLVANE_LOG_PREFIX "Refused record without sender credentials on IPC id %d",
                   __func__, __LINE__, Id());
        return false;
    }
    if (nUid != static_cast<int>(geteuid())) {
        zu_log_err(TOLVANE_LOG_PREFIX
                   "Refused record from uid %d on IPC id %d (only uid %d may "
                   "send)",
                   __func__, __LINE__, nUid, Id(), static_cast<int>(geteuid()));
        return false;
    }
    if (bTrunc || nBytes > IPC_MAX_RECORD) {
        zu_log_err(TOLVANE_LOG_PREFIX "Dropped record of %ld bytes on IPC id %d: more than %d",
                   __func__, __LINE__, static_cast<long>(nBytes), Id(), IPC_MAX_RECORD);
        return false;
    }
    if (nBytes < IPC_MSG_HEADER_SIZE) {
        zu_log_err(TOLVANE_LOG_PREFIX
                   "Dropped record of %ld bytes on IPC id %d: shorter than the %d-byte header",
                   __func__, __LINE__, static_cast<long>(nBytes), Id(), IPC_MSG_HEADER_SIZE);
        return false;
    }
    int32_t nLenField;
    memcpy(&nLenField, m_pBuf.get(), sizeof(nLenField));
    if (nLenField != nBytes) {
        zu_log_err(
            TOLVANE_LOG_PREFIX "Dropped record of %ld bytes on IPC id %d: its length field says %d",
            __func__, __LINE__, static_cast<long>(nBytes), Id(), static_cast<int>(nLenField));
        return false;
    }
    return true;
}
