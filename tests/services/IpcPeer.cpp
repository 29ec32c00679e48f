// Test support for the IPC socket tests.
#include "IpcPeer.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ipc_host.h"

namespace {

// Provides a second process as the far end for socket tests. Start forks a child that registers an
// id in the given directory and echoes records to their sender until a quit record comes or about
// 10 s pass. Stop sends that quit record and collects the exit status, and the destructor kills a
// child that is still held.
std::atomic<bool> g_bPeerQuit{false};
int g_nPeerId = 0;

void PeerReceive(IPC_MSG* pMsg, void*)
{
    if (pMsg->id == IpcPeer::kIpcPeerQuit) {
        g_bPeerQuit = true;
        return;
    }
    // The reply carries the same parameters and data, with the id raised by 1000: a record with id
    // 5 comes back as 1005.
    ipc_send_from(g_nPeerId, pMsg->from, pMsg->id + 1000, pMsg->param1, pMsg->param2,
                  IPC_MSG_DATA(pMsg), pMsg->len - IPC_MSG_HEADER_SIZE);
}

// The child's whole life. It leaves through _exit, so the exit handlers copied from the test
// process do not run. Status 0 means asked to quit, 2 a failed setup, 3 a timeout.
[[noreturn]] void PeerMain(const std::string& strDir, int nId)
{
    g_nPeerId = nId;
    if (ipc_set_dir(strDir.c_str()) != 0 || ipc_register(nId, PeerReceive, nullptr) != 0) {
        _exit(2);
    }
    for (int i = 0; i < 1000 && !g_bPeerQuit.load(); ++i) {  // at most 10 s
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ipc_unregister();
    _exit(g_bPeerQuit.load() ? 0 : 3);
}

}  // namespace

IpcPeer::~IpcPeer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool IpcPeer::Start(const std::string& strDir, int nId)
{
    m_strDir = strDir;
    m_nId = nId;
    m_pid = fork();
    if (m_pid == 0) {
        PeerMain(strDir, nId);
    }
    // The socket file shows that the child is ready to be sent to.
    return m_pid > 0 && WaitForPath(strDir + "/" + std::to_string(nId) + ".sock", true);
}

int IpcPeer::Stop(int nFromId)
{
    if (m_pid <= 0) {
        return -1;
    }
    SendRaw(m_strDir, m_nId, MakeRecord(kIpcPeerQuit, nFromId, 0, 0));
    int nStatus = 0;
    pid_t pidDone = 0;
    for (int i = 0; i < 500 && pidDone == 0; ++i) {  // at most 5 s
        pidDone = waitpid(m_pid, &nStatus, WNOHANG);
        if (pidDone == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (pidDone == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &nStatus, 0);
        // The child has been reaped, so the destructor must not signal this pid, which may be
        // reused.
        m_pid = -1;
        return -1;
    }
    m_pid = -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// Also waits for a path to vanish, with bExist false. lstat looks at the name itself, so a
// dangling link counts as present.
bool WaitForPath(const std::string& strPath, bool bExist, int nMs)
{
    for (int i = 0; i <= nMs / 5; ++i) {
        struct stat st;
        if ((lstat(strPath.c_str(), &st) == 0) == bExist) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int OpenFdCount()
{
    int n = 0;
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) {
        return -1;
    }
    while (readdir(pDir) != nullptr) {
        ++n;
    }
    closedir(pDir);
    return n - 3;  // ".", ".." and the directory's own descriptor
}
