// Test support for end-to-end tests: one program started as a child process, its standard
// output and error in a log file, optionally a pipe to its standard input. Every wait is
// bounded; the destructor kills (by pid) and reaps a child that is still running, so a failing
// test leaves no process behind.
#ifndef TOLVANE_TESTS_CHILDPROCESS_H
#define TOLVANE_TESTS_CHILDPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts args[0] (a path) with the arguments; output to strLogPath (truncated). With
    // bStdinPipe the child reads a pipe that WriteInput feeds, else /dev/null. false on failure.
    bool Start(const std::vector<std::string>& args, const std::string& strLogPath,
               bool bStdinPipe = false);
    pid_t GetPid() const { return m_nPid; }
    // The log so far.
    std::string Log() const;
    // Waits until the log holds nCount occurrences of strText; false after nTimeoutMs.
    bool WaitForText(const std::string& strText, int nTimeoutMs, int nCount = 1) const;
    bool WriteInput(const std::string& strText);
    bool Signal(int nSignal);
    // Waits for the child to end; true with its wait status in *pStatus. false after
    // nTimeoutMs, the child then still running.
    bool Wait(int nTimeoutMs, int* pStatus);
    bool IsRunning();
    // SIGKILL and reap, if still running.
    void Kill();
    // Whether the child was started and has ended by itself (seen by Wait or IsRunning), and
    // its wait status then.
    bool HasExited() const { return m_bExited; }
    int GetExitStatus() const { return m_nExitStatus; }

private:
    pid_t m_nPid = -1;
    int m_nInputFd = -1;
    std::string m_strLog;
    bool m_bExited = false;
    int m_nExitStatus = -1;
};

// Counts the occurrences of strText in strHaystack.
int CountText(const std::string& strHaystack, const std::string& strText);

#endif
