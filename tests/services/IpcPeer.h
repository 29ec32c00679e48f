// Test support for the IPC socket tests: a second process on the socket transport; raw
// datagrams sent past the service come from RawIpc.h.
#ifndef TOLVANE_TESTS_SERVICES_IPC_PEER_H
#define TOLVANE_TESTS_SERVICES_IPC_PEER_H

#include <sys/types.h>

#include <string>

#include "RawIpc.h"

// A forked process that registers one IPC id in a socket directory and answers every record
// with id + 1000 to its sender (same params and data); a record with id kIpcPeerQuit ends it.
// Start it before this process makes any thread: the child then runs the service normally.
class IpcPeer {
public:
    static constexpr int kIpcPeerQuit = 99;

    ~IpcPeer();
    // Forks and waits (bounded) until the peer's socket exists. false when it did not start.
    bool Start(const std::string& strDir, int nId);
    // Asks the peer to quit and reaps it (killing it after a bound). Its exit status, or -1.
    int Stop(int nFromId);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_nId = 0;
    std::string m_strDir;
};

// Waits (bounded) until path exists (bExist) or is gone (!bExist); whether it got there.
bool WaitForPath(const std::string& strPath, bool bExist, int nMs = 5000);
// Number of descriptors open in this process.
int OpenFdCount();

#endif
