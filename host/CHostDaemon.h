// Internal to tolvaned: the daemon. Its main thread waits on a signalfd (SIGTERM and SIGINT
// stop, SIGHUP reloads), the configuration watcher and the service thread's start report; the
// service thread drives the library as its own TolvaneThread would (banner, TolvaneRun, then
// one TolvaneHeartBeat every 200 ms), but with an end, so that a stop can join it before
// TolvaneStop and exit with no thread of ours left inside the library.
#ifndef TOLVANE_HOST_CHOSTDAEMON_H
#define TOLVANE_HOST_CHOSTDAEMON_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CConfigService.h"
#include "CConfigWatcher.h"
#include "CHostOptions.h"
#include "CMetricsWriter.h"
#include "CNetworkWatcher.h"
#include "CPidFile.h"
#include "CTolvaneLibrary.h"

class CHostDaemon {
public:
    explicit CHostDaemon(const HostOptions& stOptions);
    ~CHostDaemon();
    CHostDaemon(const CHostDaemon&) = delete;
    CHostDaemon& operator=(const CHostDaemon&) = delete;

    // The whole life of the daemon: set-up, serve, stop. The exit status: 0 after a stop by
    // signal, 1 when the set-up or the library's start failed. Every failed start logs one
    // "Not started: CAUSE" line, removes the IPC socket and the pid file and returns (or, when
    // a worker thread of the library may be running, ends the process) at once. No exception
    // leaves it.
    int Main();

    // tolvaned --reload: sends SIGHUP to the daemon named by the pid file, when that process
    // is a tolvaned of this user (IsOurDaemon). Exit status.
    static int SendReload(const HostOptions& stOptions);
    // True when process nPid runs this same program (the same file, or the one this program's
    // path held before an upgrade replaced it) and, unless the caller is root, as its user.
    static bool IsOurDaemon(pid_t nPid);
    static std::string PidFilePath(const HostOptions& stOptions, const std::string& strIpcDir);

private:
    // 0, or -1 with the cause in *pCause. May throw (std::thread, allocation).
    int SetUp(std::string* pCause);
    int UseIpcDir(std::string* pCause);
    // Serves until a stop signal (0, after Stop) or until the library's start has failed (-1,
    // nothing stopped).
    int Serve();
    void Stop();
    // The end of a failed start: the one error line, the IPC socket and the pid file removed.
    int FailStart(const std::string& strCause);
    void ServiceThread();
    // Waits up to nMillis for TolvaneRun to have returned; true when it has.
    bool WaitStarted(int nMillis);

    HostOptions m_stOptions;
    CConfigService m_oConfig;
    CConfigWatcher m_oWatcher;
    CNetworkWatcher m_oNetWatcher;  // announces network changes to the service
    CTolvaneLibrary m_oLibrary;
    std::string m_strPidFile;
    CPidFile m_oPidFile;
    CMetricsWriter m_oMetrics;  // started only with --metrics-file
    int m_nSignalFd = -1;
    int m_nStartFd = -1;  // eventfd: the service thread's TolvaneRun has returned
    // eventfd: Stop asks the service thread to end. Its heartbeat pause is one poll on it, a
    // single system call per base tick (a timed condition wait takes three).
    int m_nStopFd = -1;
    bool m_bRegistered = false;

    std::thread m_oService;
    std::mutex m_oMutex;  // guards the three fields below
    std::condition_variable m_oCond;
    bool m_bRunReturned = false;
    int m_nRunResult = 0;
    bool m_bStopService = false;
};

#endif
