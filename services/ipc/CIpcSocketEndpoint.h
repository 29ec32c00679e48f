// Internal to libipc: an endpoint of the transport between processes. It owns the bound socket
// "<dir>/<id>.sock" and a wake-up pipe; its delivery thread reads one datagram at a time and
// hands it to the receiver only when the record is whole and comes from this uid.
// Threads: RequestStop may run on any thread, at the same time as Run.
#ifndef TOLVANE_SERVICES_IPC_SOCKET_ENDPOINT_H
#define TOLVANE_SERVICES_IPC_SOCKET_ENDPOINT_H

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "CIpcEndpoint.h"

class CIpcSocketEndpoint : public CIpcEndpoint {
public:
    // Binds id's socket in strDir. A socket left there by a dead process is replaced; one that
    // a live process listens on is not. nullptr with an error line on failure.
    static std::shared_ptr<CIpcSocketEndpoint> Create(const std::string& strDir, int nId,
                                                      IpcReceiver pfnReceiver, void* pCtx);
    CIpcSocketEndpoint(int nId, IpcReceiver pfnReceiver, void* pCtx)
        : CIpcEndpoint(nId, pfnReceiver, pCtx)
    {
    }
    ~CIpcSocketEndpoint() override;

    // Unlinks the socket (if it is still ours) and wakes the delivery thread.
    void RequestStop() override;

protected:
    void Run() override;

private:
    int Bind(const std::string& strDir);
    // Receives one datagram into m_pBuf; -1 when there was none to read. Received descriptors
    // are closed at once.
    ssize_t ReceiveOne(int& nUid, bool& bHaveCred, bool& bTrunc);
    // True when a datagram of nBytes (cut when bTrunc) is a whole record from this uid; else
    // logs why it is dropped.
    bool CheckRecord(ssize_t nBytes, bool bTrunc, bool bHaveCred, int nUid);

    int m_nFd = -1;
    int m_anWake[2] = {-1, -1};
    std::string m_strPath;
    ino_t m_nIno = 0;  // of the socket file we bound, so that we unlink only our own
    dev_t m_nDev = 0;
    std::atomic<bool> m_bStop{false};
    // Delivery thread only. Not cleared: only the bytes a receive wrote are read, so the pages
    // beyond the largest record seen so far stay untouched.
    std::unique_ptr<unsigned char[]> m_pBuf;
};

#endif
