// Test support for the fault table of tolvaned and tolvane-phone: one row's rig (the harness
// with its processes, the daemon runs that ended, what the row compared) and the probes the
// rows use on processes, files and the IPC directory. Must run inside the private network
// namespace of the test harness.
#ifndef TOLVANE_TESTS_FAULTRIG_H
#define TOLVANE_TESTS_FAULTRIG_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "HostHarness.h"

// One run of the daemon that ended, as a row's expectations judge it.
struct DaemonRun {
    std::string strWhat;  // which run, for the failure messages
    int nStatus = -1;     // wait status; -1 when it did not end in time
    std::string strLog;
    std::string strIpcDir;
    std::string strPidFile;
    double dEndedAt = 0;  // wall clock (s) when it was reaped
};

class CFaultRig {
public:
    CHostHarness host;
    std::vector<DaemonRun> runs;
    std::string strSkip;     // set by a row that cannot run here, with the reason
    bool bFdsSteady = true;  // every descriptor count the row compared was equal

    // tolvaned's arguments for this configuration and IPC directory (library of the build,
    // log level debug).
    std::vector<std::string> DaemonArgs(const std::string& strConfig,
                                        const std::string& strIpcDir) const;
    // Runs the daemon, behind a command prefix (limits, uid), to its end (it must fail to
    // start) and records the run.
    void RunToEnd(const std::string& strWhat, const std::vector<std::string>& prefix,
                  const std::string& strConfig, const std::string& strIpcDir);
    // The harness's daemon on the harness's folder; waits for "Service running".
    bool Start(const std::vector<std::string>& extra = {}) { return host.StartDaemon(extra); }
    // Writes a configuration of these channels, then Start.
    bool StartOn(const std::vector<Channel>& channels, const std::vector<std::string>& extra = {})
    {
        host.WriteConfig(CHostHarness::ConfigText(channels));
        return Start(extra);
    }
    // SIGTERM to the harness's daemon, if it ever ran, and its run recorded.
    void StopDaemon(const std::string& strWhat);
    // Two descriptor counts of one process, taken at quiet moments: a difference fails.
    void CompareFds(int nBefore, int nAfter, const char* pWho);
    // Waits until the daemon's log holds strText nCount times.
    bool DaemonSays(const std::string& strText, int nCount = 1);
};

double WallNow();
// The wall-clock time of the first log line holding strText (its "YYYY-MM-DD HH:MM:SS.mmm"
// local time), or -1.
double LineTime(const std::string& strLog, const std::string& strText);
// Open descriptors of pid, or -1.
int FdCount(pid_t nPid);
bool PathExists(const std::string& strPath);  // lstat: a dangling link exists too
std::string ReadText(const std::string& strPath);
// Root of the machine, not of a user namespace: only it can act as another uid.
bool IsRealRoot();
// Waits (bounded) until every thread of pid is stopped: SIGSTOP takes effect some time after
// kill returns, and a thread still running could empty a queue that the caller fills next.
bool WaitStopped(pid_t nPid);
// Sends small records the receiver ignores to nId's socket until its queue is full (bounded):
// what a stopped receiver's queue looks like after a while, so that the next report to it is
// lost. The number sent.
int FillIpcQueue(const std::string& strIpcDir, int nId);
// The call id of the first "connect call N" of a transcript with this label, or -1.
int CallIdOf(const std::string& strLog, const std::string& strLabel);

#endif
