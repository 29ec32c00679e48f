// Internal to libipc: one registered IPC id of this process and the thread that delivers its
// records. Two kinds: CIpcLocalEndpoint (records posted by senders in this process) and
// CIpcSocketEndpoint (records read from the id's Unix datagram socket).
//
// Lifetime: the service holds endpoints by shared_ptr; the delivery thread holds one too, so an
// endpoint whose thread is detached (see Join) lives until that thread ends.
// Threads: Start, RequestStop and Join are called by the service under no lock of the endpoint;
// Run is the delivery thread. Records reach the receiver one at a time, in order.
#ifndef TOLVANE_SERVICES_IPC_ENDPOINT_H
#define TOLVANE_SERVICES_IPC_ENDPOINT_H

#include <memory>
#include <thread>
#include <vector>

#include "ipc_host.h"

class CIpcEndpoint : public std::enable_shared_from_this<CIpcEndpoint> {
public:
    CIpcEndpoint(int nId, IpcReceiver pfnReceiver, void* pCtx);
    virtual ~CIpcEndpoint();
    CIpcEndpoint(const CIpcEndpoint&) = delete;
    CIpcEndpoint& operator=(const CIpcEndpoint&) = delete;

    int Id() const { return m_nId; }
    // Starts the delivery thread. 0, or -1 with errno set (EAGAIN, ENOMEM) when no thread could
    // be made.
    int Start();
    // Tells the delivery thread to end after the record it is delivering; returns at once.
    // Records not yet delivered are dropped.
    virtual void RequestStop() = 0;
    // Waits until the delivery thread has ended. Called on that thread itself (a receiver that
    // unregisters), it detaches instead: the thread ends as soon as the receiver returns.
    void Join();
    // Queues a copy of a whole record for delivery (in-process endpoints only). 0, or -1.
    virtual int Post(std::vector<unsigned char> vRecord);

    // True on a delivery thread of this service (any endpoint).
    static bool OnDeliveryThread();

protected:
    // The delivery loop; returns when asked to stop.
    virtual void Run() = 0;
    // Hands one whole record to the receiver. pRecord stays ours; the receiver copies what it
    // keeps.
    void Deliver(unsigned char* pRecord);

private:
    const int m_nId;
    const IpcReceiver m_pfnReceiver;
    void* const m_pCtx;
    std::thread m_oThread;
};

#endif
