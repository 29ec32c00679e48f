/*
 * Runs the daemon into a fault, records how each run ended, and probes processes, logs and sockets
 * from outside. RunToEnd and StopDaemon both append a DaemonRun with status, end time and log to
 * runs, which the test judges once the row is done. WallNow and LineTime give seconds on the same
 * wall clock, so an end time and a log line can be subtracted. To fill a queue, a caller sends
 * SIGSTOP, then calls WaitStopped, then FillIpcQueue.
 */
#include "FaultRig.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "RawIpc.h"
#include "SanitizerEnv.h"

std::vector<std::string> CFaultRig::DaemonArgs(const std::string& strConfig,
                                               const std::string& strIpcDir) const
{
    return {TOLVANED_BIN, "--config",      strConfig,     "--ipc-dir", strIpcDir,
            "--library",  TOLVANE_LIBRARY, "--log-level", "debug"};
}

void CFaultRig::RunToEnd(const std::string& strWhat, const std::vector<std::string>& prefix,
                         const std::string& strConfig, const std::string& strIpcDir)
{
    std::vector<std::string> args = prefix;
    for (const std::string& str : DaemonArgs(strConfig, strIpcDir)) args.push_back(str);
    CSanitizerEnv env(false);
    CChildProcess child;
    DaemonRun run;
    run.strWhat = strWhat;
    run.strIpcDir = strIpcDir;
    run.strPidFile = strIpcDir + "/tolvaned.pid";
    if (!child.Start(args, host.Dir() + "/run.log")) {
        ADD_FAILURE() << strWhat << ": cannot start";
        return;
    }
    // On a timeout nStatus stays -1 and the run is recorded all the same; the test takes -1 for a
    // daemon that did not end.
    child.Wait(WAIT_EVENT_MS, &run.nStatus);
    // Taken before the log is read, to stay close to the real end: the test allows one second
    // between the failure line and this time.
    run.dEndedAt = WallNow();
    run.strLog = child.Log();
    runs.push_back(run);
}

void CFaultRig::StopDaemon(const std::string& strWhat)
{
    CChildProcess& daemon = host.Daemon();
    // A row that ran only daemons of its own never started this one, so there is no run to record.
    if (!daemon.IsRunning() && !daemon.HasExited()) return;
    DaemonRun run;
    run.strWhat = strWhat;
    run.strIpcDir = host.IpcDir();
    run.strPidFile = host.IpcDir() + "/tolvaned.pid";
    if (daemon.IsRunning()) {
        daemon.Signal(SIGTERM);
        daemon.Wait(WAIT_EVENT_MS, &run.nStatus);
    } else {
        run.nStatus = daemon.GetExitStatus();
    }
    run.dEndedAt = WallNow();
    run.strLog = daemon.Log();
    runs.push_back(run);
}

void CFaultRig::CompareFds(int nBefore, int nAfter, const char* pWho)
{
    if (nBefore != nAfter) {
        bFdsSteady = false;
        ADD_FAILURE() << pWho << " held " << nBefore << " descriptors before the fault and "
                      << nAfter << " after";
    }
}

bool CFaultRig::DaemonSays(const std::string& strText, int nCount)
{
    return host.Daemon().WaitForText(strText, WAIT_EVENT_MS, nCount);
}

double WallNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double LineTime(const std::string& strLog, const std::string& strText)
{
    const size_t nAt = strLog.find(strText);
    if (nAt == std::string::npos) return -1;
    const size_t nStart = strLog.rfind('\n', nAt);
    // The stamp is 19 characters down to the seconds, then a point and three digits, 23 in all.
    // strptime stops at the point, and "250" after it adds 0.25 s.
    const std::string strLine = strLog.substr(nStart == std::string::npos ? 0 : nStart + 1, 23);
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    const char* pRest = strptime(strLine.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (pRest == nullptr || *pRest != '.') return -1;
    // The stamp is local time. -1 lets mktime find out whether summer time applied, where the 0
    // from memset could put the result an hour off.
    tm.tm_isdst = -1;
    return static_cast<double>(mktime(&tm)) + std::atoi(pRest + 1) / 1000.0;
}

int FdCount(pid_t nPid)
{
    DIR* pDir = opendir(("/proc/" + std::to_string(nPid) + "/fd").c_str());
    if (pDir == nullptr) return -1;
    int nCount = 0;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] != '.') ++nCount;
    }
    closedir(pDir);
    return nCount;
}

bool PathExists(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool IsRealRoot()
{
    std::ifstream map("/proc/self/uid_map");
    long nInside = -1, nOutside = -1, nCount = -1;
    map >> nInside >> nOutside >> nCount;
    // The initial user namespace maps every id to itself, "0 0 4294967295". Root inside another
    // namespace shows a different map, such as "0 1000 1", and fails here.
    return geteuid() == 0 && nInside == 0 && nOutside == 0 && nCount == 4294967295L;
}

bool WaitStopped(pid_t nPid)
{
    const std::string strTasks = "/proc/" + std::to_string(nPid) + "/task";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_EVENT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        DIR* pDir = opendir(strTasks.c_str());
        if (pDir == nullptr) return false;
        bool bAll = true;
        while (struct dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] == '.') continue;
            const std::string strStat = ReadText(strTasks + "/" + pEntry->d_name + "/stat");
            // In "12 (name) T 1" the state stands two characters after the last ')'. A thread that
            // has just ended reads as empty text, which counts as not stopped and leads to another
            // round.
            const size_t nParen = strStat.rfind(')');
            bAll = bAll && nParen != std::string::npos && nParen + 2 < strStat.size() &&
                   strStat[nParen + 2] == 'T';
        }
        closedir(pDir);
        if (bAll) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int FillIpcQueue(const std::string& strIpcDir, int nId)
{
    const int nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nFd < 0) return 0;
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/%d.sock", strIpcDir.c_str(), nId);
    const std::vector<uint8_t> record = MakeRecord(0x00777777, 9, 0, 0);
    int nSent = 0;
    for (int i = 0; i < 10000; ++i) {
        // Without MSG_DONTWAIT a full queue would block for as long as the receiver is stopped.
        // Any failure ends the loop, so with no socket at the path the result is 0.
        if (sendto(nFd, record.data(), record.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0) {
            break;
        }
        ++nSent;
    }
    close(nFd);
    return nSent;
}

int CallIdOf(const std::string& strLog, const std::string& strLabel)
{
    std::smatch match;
    // The label goes into the pattern as it is, so it must hold no characters special to regular
    // expressions. The part before it cannot cross a line end, which ties the number to its own
    // label.
    const std::regex pattern("connect call ([0-9]+): [^\\n]*label \"" + strLabel + "\"");
    if (!std::regex_search(strLog, match, pattern)) return -1;
    return std::atoi(match[1].str().c_str());
}
