/*
 * Spawns one program, sends its output to a log file and tracks it by a pid that stays positive
 * only until the child is reaped. Start sets the pid; Wait, IsRunning and Kill reap the child and
 * put it back to -1, so a later signal cannot hit another process that got the same number.
 * Waiting for text polls the log file and does not notice that the child has ended.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

CChildProcess::~CChildProcess()
{
    Kill();
    if (m_nInputFd >= 0) close(m_nInputFd);
}

void CChildProcess::Kill()
{
    // Passing -1 on to kill would signal every process the caller is allowed to signal.
    if (m_nPid <= 0) return;
    kill(m_nPid, SIGKILL);
    int nStatus;
    waitpid(m_nPid, &nStatus, 0);
    m_nPid = -1;
}

bool CChildProcess::Start(const std::vector<std::string>& args, const std::string& strLogPath,
                          bool bStdinPipe)
{
    if (m_nPid > 0 || args.empty()) return false;
    m_strLog = strLogPath;
    int anPipe[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the child, which would otherwise never see
    // end-of-file on its input; the copy made on descriptor 0 stays open.
    if (bStdinPipe && pipe2(anPipe, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, strLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Duplicated after the open, so both streams share one file offset and do not overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (bStdinPipe) {
        posix_spawn_file_actions_adddup2(&actions, anPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& str : args) argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    pid_t nPid = -1;
    const int nResult = posix_spawn(&nPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (bStdinPipe) close(anPipe[0]);
    if (nResult != 0) {
        if (bStdinPipe) close(anPipe[1]);
        return false;
    }
    m_nPid = nPid;
    m_nInputFd = bStdinPipe ? anPipe[1] : -1;
    return true;
}

std::string CChildProcess::Log() const
{
    std::ifstream in(m_strLog);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool CChildProcess::WaitForText(const std::string& strText, int nTimeoutMs, int nCount) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // Counts from the start of the log each time, so waiting for a second occurrence needs nCount
    // 2.
    while (CountText(Log(), strText) < nCount) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool CChildProcess::WriteInput(const std::string& strText)
{
    if (m_nInputFd < 0) return false;
    return write(m_nInputFd, strText.data(), strText.size()) ==
           static_cast<ssize_t>(strText.size());
}

bool CChildProcess::Signal(int nSignal)
{
    return m_nPid > 0 && kill(m_nPid, nSignal) == 0;
}

bool CChildProcess::Wait(int nTimeoutMs, int* pStatus)
{
    if (m_nPid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        int nStatus = 0;
        const pid_t nDone = waitpid(m_nPid, &nStatus, WNOHANG);
        if (nDone == m_nPid) {
            m_nPid = -1;
            m_bExited = true;
            m_nExitStatus = nStatus;
            if (pStatus != nullptr) *pStatus = nStatus;
            return true;
        }
        // Checked after waitpid, so even a timeout of 0 looks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CChildProcess::IsRunning()
{
    if (m_nPid <= 0) return false;
    int nStatus;
    // This reaps the child, so a later Wait returns false and the status is left in m_nExitStatus.
    if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid) {
        m_nPid = -1;
        m_bExited = true;
        m_nExitStatus = nStatus;
        return false;
    }
    return true;
}

int CountText(const std::string& strHaystack, const std::string& strText)
{
    // An empty text would match at the same position forever.
    if (strText.empty()) return 0;
    int nCount = 0;
    // Matches do not overlap: "aa" in "aaaa" is found at 0 and 2, giving 2.
    for (size_t nPos = strHaystack.find(strText); nPos != std::string::npos;
         nPos = strHaystack.find(strText, nPos + strText.size())) {
        ++nCount;
    }
    return nCount;
}
