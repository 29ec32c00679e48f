// Test support (internal to tests/hardening): the paging fixture with what the hardening tests
// add: starting and stopping the service more than once in one process, counting the sockets
// the process holds, fresh senders, and one whole page served and checked end to end.
#ifndef TOLVANE_TESTS_HARDENING_HARDENINGFIXTURE_H
#define TOLVANE_TESTS_HARDENING_HARDENINGFIXTURE_H

#include <memory>

#include "PagingFixture.h"

class HardeningFixture : public PagingFixture {
protected:
    // The receiver StartService registers for the service: TolvaneIpcHandle, or a shim of it.
    void SetIpcHandle(void (*pFn)(IPC_MSG*, void*)) { m_pIpcHandle = pFn; }
    // Registers the service and the phone again (a stop unregisters them) and runs TolvaneRun;
    // when it returns 0, waits until the start-up configuration has been handled. Its result.
    int StartService();
    // Closes every socket of the service (a reload to an empty configuration; TolvaneStop
    // itself closes none), then TolvaneStop. The configuration is left empty.
    void StopService();
    // Sockets open in this process.
    static int CountSockets();
    // A sender with a source address not used before in this process.
    std::unique_ptr<McastSender> NewSender();
    // One page on channel nIndex from a new sender: reported, read by the phone, and a datagram
    // relayed byte for byte to the channel's loopback port. Fails the test otherwise.
    void ServePage(int nIndex) { ServePage(nIndex, kChannels[nIndex]); }
    // The same for listen index nIndex configured with channel stCh.
    void ServePage(int nIndex, const TestChannel& stCh);
    // Ends every call at once (a reload of the same entries closes every relay socket).
    void EndCalls() { Reload(); }

private:
    int m_nNextSender = 10;
    void (*m_pIpcHandle)(IPC_MSG*, void*) = TolvaneIpcHandle;
};

#endif
