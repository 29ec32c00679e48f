// Internal to libipc: the process-wide IPC service behind ipc.h and ipc_host.h.
//
// Modes: in-process (m_strDir empty) or between processes (m_strDir names the socket
// directory). Locking: m_oMutex guards every field. It is never held while a receiver runs, while
// a delivery thread is joined, or during a sendto, so a receiver may call every operation of the
// service except Unregister (see there) without deadlock.
#ifndef TOLVANE_SERVICES_IPC_SERVICE_H
#define TOLVANE_SERVICES_IPC_SERVICE_H

#include <sys/un.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CIpcEndpoint.h"

class CIpcService {
public:
    // Created on first use (thread-safe), never destroyed before the process ends.
    static CIpcService& GetInstance();

    int SetDir(const char* pszDir);
    // Points to storage of the service that lives as long as the process; its text changes
    // only with SetDir.
    const char* GetDir();
    int Register(int nId, IpcReceiver pfnReceiver, void* pCtx);
    // The first id registered since the last Unregister, 0 when none.
    int OwnId();
    // nDest -1: every registered id.
    int Send(int nFrom, int nDest, int nMsgId, int nParam1, int nParam2, const void* pData,
             int nLen);
    // Ends every endpoint of this process, joins their threads (except the calling one, when a
    // receiver calls it: that thread is detached) and removes this process's sockets.
    int Unregister();

private:
    CIpcService() = default;
    int SendLocal(int nDest, const std::vector<unsigned char>& vRecord);
    int SendSockets(const std::string& strDir, int nDest,
                    const std::vector<unsigned char>& vRecord);
    int SocketFd();

    std::mutex m_oMutex;
    std::string m_strDir;
    char m_szDirCopy[sizeof(sockaddr_un::sun_path)] = "";  // what GetDir hands out
    std::map<int, std::shared_ptr<CIpcEndpoint>> m_mapEndpoints;
    int m_nOwnId = 0;
    int m_nSendFd = -1;  // unbound datagram socket shared by every send; never closed
};

#endif
