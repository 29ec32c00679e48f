// The daemon and the phone as processes under the faults an unlucky operator meets: a start
// under process and memory limits, an IPC id already taken, a FIFO, a device, a half-written
// or empty configuration file, bad channel entries, a planted pid-file link, a phone stopped
// and continued, a phone or a daemon killed and restarted in the middle of a page. One table:
// each row makes its fault and states what must follow (exit status, log lines, what the
// phone reports, the files left behind, the descriptors held).
//
// Runs as real root in a private network namespace (netns-root-run.sh) where it can: the
// process-limit row runs the daemon as a uid of its own, since the kernel does not apply
// RLIMIT_NPROC to root. Elsewhere the rows that need another uid skip with their reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "RawIpc.h"
#include "tolvane/tolvane.h"

namespace {

const Channel LOBBY = {"239.255.40.2:6102", "Lobby"};      // entry 0: the higher priority
const Channel YARD = {"239.255.40.3:6104", "Yard"};        // entry 1
const Channel DOCK = {"239.255.40.4:6106", "Dock"};        // a channel added by a reload
const double GHOST_SECONDS = 2.0;                          // the phone's --ghost-timeout here

// One run of the daemon that ended, as a row's expectations judge it.
struct DaemonRun {
    std::string strWhat;  // which run, for the failure messages
    int nStatus = -1;     // wait status; -1 when it did not end in time
    std::string strLog;
    std::string strIpcDir;
    std::string strPidFile;
    double dEndedAt = 0;  // wall clock (s) when it was reaped
};

double WallNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The wall-clock time of the log line holding strText ("YYYY-MM-DD HH:MM:SS.mmm" local time
// at its start), or -1.
double LineTime(const std::string& strLog, const std::string& strText) {
    const size_t nAt = strLog.find(strText);
    if (nAt == std::string::npos) return -1;
    const size_t nStart = strLog.rfind('\n', nAt);
    const std::string strLine = strLog.substr(nStart == std::string::npos ? 0 : nStart + 1, 23);
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    const char* pRest = strptime(strLine.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (pRest == nullptr || *pRest != '.') return -1;
    tm.tm_isdst = -1;
    return static_cast<double>(mktime(&tm)) + std::atoi(pRest + 1) / 1000.0;
}

int FdCount(pid_t nPid) {
    DIR* pDir = opendir(("/proc/" + std::to_string(nPid) + "/fd").c_str());
    if (pDir == nullptr) return -1;
    int nCount = 0;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] != '.') ++nCount;
    }
    closedir(pDir);
    return nCount;
}

bool Exists(const std::string& strPath) {
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool RealRoot() {
    // Root of the machine, not of a user namespace: only it can act as another uid.
    std::ifstream map("/proc/self/uid_map");
    long nInside = -1, nOutside = -1, nCount = -1;
    map >> nInside >> nOutside >> nCount;
    return geteuid() == 0 && nInside == 0 && nOutside == 0 && nCount == 4294967295L;
}

bool Sanitized() {
#ifdef TOLVANE_TEST_SANITIZED
    return true;
#else
    return false;
#endif
}

// Sanitizer settings for the daemons a row runs to a failed start, while it lives. LeakSanitizer
// needs a thread of its own at exit, which a process limit refuses (so its check is off under
// one), and ThreadSanitizer waits a second at exit while other threads run (a wait of its own,
// not the daemon's).
class SanitizerEnv {
public:
    explicit SanitizerEnv(bool bNoLeakCheck) {
        Append("TSAN_OPTIONS", "atexit_sleep_ms=0");
        if (bNoLeakCheck) Append("ASAN_OPTIONS", "detect_leaks=0");
    }
    ~SanitizerEnv() {
        for (const auto& saved : m_saved) {
            if (saved.second.first) {
                setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            } else {
                unsetenv(saved.first.c_str());
            }
        }
    }
    SanitizerEnv(const SanitizerEnv&) = delete;
    SanitizerEnv& operator=(const SanitizerEnv&) = delete;

private:
    void Append(const char* pName, const char* pSetting) {
        const char* pOld = getenv(pName);
        m_saved.push_back({pName, {pOld != nullptr, pOld != nullptr ? pOld : ""}});
        const std::string strNew =
            pOld != nullptr && *pOld != '\0' ? std::string(pOld) + ":" + pSetting : pSetting;
        setenv(pName, strNew.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

// A row's fault and everything it ran. Owns the processes (through the harness) and the runs
// that ended.
class Rig {
public:
    CHostHarness host;
    std::vector<DaemonRun> runs;
    std::string strSkip;    // set by a row that cannot run here, with the reason
    bool bFdsSteady = true; // every descriptor count the row compared was equal

    std::vector<std::string> DaemonArgs(const std::string& strConfig,
                                        const std::string& strIpcDir) const {
        return {TOLVANED_BIN, "--config",    strConfig, "--ipc-dir", strIpcDir,
                "--library",  TOLVANE_LIBRARY, "--log-level", "debug"};
    }

    // Runs the daemon to its end (it must fail to start) with a command prefix (limits, uid).
    void RunToEnd(const std::string& strWhat, const std::vector<std::string>& prefix,
                  const std::string& strConfig, const std::string& strIpcDir,
                  const std::string& strLogDir) {
        std::vector<std::string> args = prefix;
        for (const std::string& str : DaemonArgs(strConfig, strIpcDir)) args.push_back(str);
        SanitizerEnv env(false);
        CChildProcess child;
        DaemonRun run;
        run.strWhat = strWhat;
        run.strIpcDir = strIpcDir;
        run.strPidFile = strIpcDir + "/tolvaned.pid";
        if (!child.Start(args, strLogDir + "/run.log")) {
            ADD_FAILURE() << strWhat << ": cannot start";
            return;
        }
        child.Wait(WAIT_EVENT_MS, &run.nStatus);
        run.dEndedAt = WallNow();
        run.strLog = child.Log();
        runs.push_back(run);
    }

    // The harness's daemon on the harness's folder.
    bool Start(const std::vector<std::string>& extra = {}) { return host.StartDaemon(extra); }

    // SIGTERM to the harness's daemon, recorded as a run.
    void StopDaemon(const std::string& strWhat) {
        CChildProcess& daemon = host.Daemon();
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

    // The number of descriptors of pid, taken at two quiet moments, must be the same.
    void CompareFds(int nBefore, int nAfter, const char* pWho) {
        if (nBefore != nAfter) {
            bFdsSteady = false;
            ADD_FAILURE() << pWho << " held " << nBefore << " descriptors before the fault and "
                          << nAfter << " after";
        }
    }

    // Waits until the daemon's log has nCount lines with strText.
    bool DaemonSays(const std::string& strText, int nCount = 1) {
        return host.Daemon().WaitForText(strText, WAIT_EVENT_MS, nCount);
    }
};

// The failure to start expected of every run in a row whose daemon must not start: one line
// naming the cause.
const char* const NOT_STARTED = "Not started: ";

enum class Socket { Removed, Kept };  // 4.sock after the run: gone, or (another's) still there

struct Expect {
    int nExit;                // exit status of every recorded daemon run
    const char* pDaemonSays;  // regular expression that every run's log matches ("" none)
    const char* pDaemonNever; // text that no run's log holds ("" none)
    std::vector<const char*> phoneSays;  // regular expressions the phone's transcript matches
    Socket eSocket;
    bool bFdsSteady;          // descriptor counts compared by the row must be equal
};

struct Row {
    const char* pName;
    std::function<void(Rig&)> fault;
    Expect expect;
};

// A configuration file of the harness, written in place with the given bytes.
void WriteInPlace(const std::string& strPath, const std::string& strText) {
    std::ofstream out(strPath, std::ios::trunc);
    out << strText;
}

// Reloads by SIGHUP and waits for the daemon's verdict on the file.
bool ReloadAndWait(Rig& rig, const std::string& strVerdict) {
    const int nBefore = CountText(rig.host.Daemon().Log(), strVerdict);
    return rig.host.Daemon().Signal(SIGHUP) && rig.DaemonSays(strVerdict, nBefore + 1);
}

// Waits (bounded) until every thread of pid is stopped: SIGSTOP takes effect some time after
// kill returns, and a thread still running could empty the queue that the caller fills next.
bool WaitStopped(pid_t nPid) {
    const std::string strTasks = "/proc/" + std::to_string(nPid) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_EVENT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        DIR* pDir = opendir(strTasks.c_str());
        if (pDir == nullptr) return false;
        bool bAll = true;
        while (struct dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] == '.') continue;
            const std::string strStat = ReadFile(strTasks + "/" + pEntry->d_name + "/stat");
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

// Sends datagrams to the phone's IPC socket until its queue is full (bounded): what a stopped
// phone's queue looks like after a while, so that the next report to it is lost.
int FillPhoneQueue(const std::string& strIpcDir) {
    const int nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nFd < 0) return 0;
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/%d.sock", strIpcDir.c_str(),
                  IPC_ID_PHONE);
    const std::vector<uint8_t> record = MakeRecord(0x00777777, 9, 0, 0);
    int nSent = 0;
    for (int i = 0; i < 10000; ++i) {
        if (sendto(nFd, record.data(), record.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0) {
            break;
        }
        ++nSent;
    }
    close(nFd);
    return nSent;
}

// The call id a phone transcript gave the first "connect call N" with the label.
int CallIdOf(const std::string& strLog, const std::string& strLabel) {
    std::smatch match;
    const std::regex pattern("connect call ([0-9]+): [^\\n]*label \"" + strLabel + "\"");
    if (!std::regex_search(strLog, match, pattern)) return -1;
    return std::atoi(match[1].str().c_str());
}

// Starts the daemon as a fresh uid under RLIMIT_NPROC n = 1, 2, ... until it starts. The uid
// is this test's own (no other process has it), so the count the limit applies to holds only
// this daemon's threads, whatever else runs on the machine.
void ProcessLimitSweep(Rig& rig) {
    if (!RealRoot()) {
        rig.strSkip = "needs real root to run the daemon as another uid (root has no NPROC limit)";
        return;
    }
    const unsigned nUid = 2000000000u + static_cast<unsigned>(getpid()) % 100000000u;
    const std::string strDir = rig.host.Dir() + "/limited";
    ASSERT_EQ(mkdir(strDir.c_str(), 0700), 0);
    ASSERT_EQ(chown(strDir.c_str(), nUid, nUid), 0);
    ASSERT_EQ(chmod(rig.host.Dir().c_str(), 0711), 0);
    const std::string strConfig = strDir + "/tolvane.conf";
    WriteInPlace(strConfig, CHostHarness::ConfigText({LOBBY}));
    ASSERT_EQ(chmod(strConfig.c_str(), 0644), 0);
    const std::string strUid = std::to_string(nUid);
    SanitizerEnv env(true);
    for (int nLimit = 1; nLimit <= 64; ++nLimit) {
        const std::string strIpcDir = strDir + "/ipc" + std::to_string(nLimit);
        std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=" + strUid,
                                           "--regid=" + strUid, "--clear-groups",
                                           "/usr/bin/prlimit",
                                           "--nproc=" + std::to_string(nLimit), "--"};
        CChildProcess child;
        std::vector<std::string> args = prefix;
        for (const std::string& str : rig.DaemonArgs(strConfig, strIpcDir)) args.push_back(str);
        ASSERT_TRUE(child.Start(args, rig.host.Dir() + "/nproc.log"));
        DaemonRun run;
        run.strWhat = "nproc " + std::to_string(nLimit);
        run.strIpcDir = strIpcDir;
        run.strPidFile = strIpcDir + "/tolvaned.pid";
        // Either it fails to start and ends by itself, or it starts: then this is the last row.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_START_MS);
        while (child.IsRunning() && child.Log().find("Service running") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (child.IsRunning()) {
            ASSERT_NE(child.Log().find("Service running"), std::string::npos) << child.Log();
            // Started: a limit this high is no fault. It still stops cleanly.
            child.Signal(SIGTERM);
            ASSERT_TRUE(child.Wait(WAIT_EVENT_MS, &run.nStatus));
            EXPECT_TRUE(WIFEXITED(run.nStatus) && WEXITSTATUS(run.nStatus) == 0) << child.Log();
            EXPECT_GE(nLimit, 4) << "started with fewer threads than it needs";
            return;
        }
        run.nStatus = child.GetExitStatus();  // reaped by IsRunning
        run.dEndedAt = WallNow();
        run.strLog = child.Log();
        rig.runs.push_back(run);
    }
    ADD_FAILURE() << "never started under a process limit of 64";
}

// RLIMIT_AS from 4 MiB up in 512 KiB steps until the daemon starts. Below what the loader and
// the C++ runtime need the process dies before our code runs (no log line): those limits are
// passed over, up to the first at which the daemon logs anything; from there every limit must
// give a clean failed start.
void MemoryLimitSweep(Rig& rig) {
    if (Sanitized()) {
        rig.strSkip = "the sanitizers reserve terabytes of address space: no RLIMIT_AS here";
        return;
    }
    const std::string strConfig = rig.host.ConfigPath();
    rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    bool bOurs = false;
    SanitizerEnv env(true);
    for (long nKiB = 4096; nKiB <= 256 * 1024; nKiB += 512) {
        const std::string strIpcDir = rig.host.Dir() + "/as" + std::to_string(nKiB);
        CChildProcess child;
        std::vector<std::string> args = {"/usr/bin/prlimit", "--as=" + std::to_string(nKiB * 1024),
                                         "--"};
        for (const std::string& str : rig.DaemonArgs(strConfig, strIpcDir)) args.push_back(str);
        ASSERT_TRUE(child.Start(args, rig.host.Dir() + "/as.log"));
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_START_MS);
        while (child.IsRunning() && child.Log().find("Service running") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        DaemonRun run;
        run.strWhat = "address space " + std::to_string(nKiB) + " KiB";
        run.strIpcDir = strIpcDir;
        run.strPidFile = strIpcDir + "/tolvaned.pid";
        if (child.IsRunning()) {
            ASSERT_NE(child.Log().find("Service running"), std::string::npos) << child.Log();
            child.Signal(SIGTERM);
            ASSERT_TRUE(child.Wait(WAIT_EVENT_MS, &run.nStatus));
            EXPECT_TRUE(WIFEXITED(run.nStatus) && WEXITSTATUS(run.nStatus) == 0) << child.Log();
            EXPECT_TRUE(bOurs) << "started at the first limit the daemon could run under";
            return;
        }
        run.nStatus = child.GetExitStatus();  // reaped by IsRunning
        run.dEndedAt = WallNow();
        run.strLog = child.Log();
        // A line of ours has a "[Tag-N]: " prefix; the loader's and the runtime's have none.
        bOurs = bOurs || run.strLog.find("]: ") != std::string::npos;
        if (bOurs) rig.runs.push_back(run);
    }
    ADD_FAILURE() << "never started under an address-space limit of 256 MiB";
}

std::vector<Row> Rows() {
    const std::string strNotStarted = NOT_STARTED;
    return {
        {"processes limited until it starts", ProcessLimitSweep,
         {1, "Not started: [^\\n]*(thread|memory)", "terminate called", {}, Socket::Removed,
          true}},
        {"address space limited until it starts", MemoryLimitSweep,
         {1, "Not started: [^\\n]*(thread|memory|map)", "terminate called", {}, Socket::Removed,
          true}},
        {"IPC id 4 held by a live process",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             const int nHolder = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
             struct sockaddr_un addr;
             std::memset(&addr, 0, sizeof(addr));
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/4.sock",
                           rig.host.IpcDir().c_str());
             ASSERT_EQ(bind(nHolder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
             rig.RunToEnd("second daemon", {}, rig.host.ConfigPath(), rig.host.IpcDir(),
                          rig.host.Dir());
             close(nHolder);
         },
         {1, "Not started: IPC id 4 is taken", "", {}, Socket::Kept, true}},
        {"FIFO as the configuration file at start",
         [](Rig& rig) {
             ASSERT_EQ(mkfifo(rig.host.ConfigPath().c_str(), 0600), 0);
             rig.RunToEnd("daemon", {}, rig.host.ConfigPath(), rig.host.IpcDir(), rig.host.Dir());
         },
         {1, "Not started: cannot load the configuration: [^\\n]*: not a regular file", "", {},
          Socket::Removed, true}},
        {"/dev/zero as the configuration file at start",
         [](Rig& rig) {
             rig.RunToEnd("daemon", {}, "/dev/zero", rig.host.IpcDir(), rig.host.Dir());
         },
         {1, "Not started: cannot load the configuration: /dev/zero: not a regular file",
          "Configuration loaded", {}, Socket::Removed, true}},
        {"bad channel entry at start",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY, {"239.1.1.1:abc", "Bad"}}));
             rig.RunToEnd("daemon", {}, rig.host.ConfigPath(), rig.host.IpcDir(), rig.host.Dir());
         },
         {1, "Not started: cannot load the configuration: [^\\n]*tolvane.conf:8: channel.1 = "
             "'239.1.1.1:abc': port 'abc' is not a number",
          "", {}, Socket::Removed, true}},
        {"IPC directory of another user",
         [](Rig& rig) {
             if (!RealRoot()) {
                 rig.strSkip = "needs real root to give a directory to another uid";
                 return;
             }
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             const std::string strDir = rig.host.Dir() + "/taken";
             ASSERT_EQ(mkdir(strDir.c_str(), 0700), 0);
             ASSERT_EQ(chown(strDir.c_str(), 65534, 65534), 0);
             rig.RunToEnd("daemon", {}, rig.host.ConfigPath(), strDir, rig.host.Dir());
         },
         {1, "Not started: cannot use the IPC directory [^\\n]*/taken: it belongs to uid 65534"
             "[^\\n]*; choose another with --ipc-dir",
          "", {}, Socket::Removed, true}},
        {"FIFO put in place of the file, then reload and stop",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             ASSERT_TRUE(rig.Start({"--no-watch"}));
             ASSERT_TRUE(rig.host.StartPhone());
             const int nFds = FdCount(rig.host.Daemon().GetPid());
             const std::string strFifo = rig.host.Dir() + "/fifo";
             ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
             ASSERT_EQ(rename(strFifo.c_str(), rig.host.ConfigPath().c_str()), 0);
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded")) << rig.host.Daemon().Log();
             rig.CompareFds(nFds, FdCount(rig.host.Daemon().GetPid()), "tolvaned");
             // The configuration in force still serves its channel.
             rig.host.StartPage({"--duration", "2", LOBBY.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
         },
         {0, "not a regular file; the configuration in force stays", "", {"read call"},
          Socket::Removed, true}},
        {"file rewritten in place, slowly",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             ASSERT_TRUE(rig.Start());
             ASSERT_TRUE(rig.host.StartPhone());
             // Half of the new file, a pause longer than the reload's settling time, the rest.
             const std::string strNew = CHostHarness::ConfigText({LOBBY, DOCK});
             const std::string strHalf = strNew.substr(0, strNew.find("channel.0"));
             {
                 std::ofstream out(rig.host.ConfigPath(), std::ios::trunc);
                 out << strHalf << std::flush;
                 std::this_thread::sleep_for(std::chrono::milliseconds(600));
                 out << strNew.substr(strHalf.size()) << std::flush;
             }
             ASSERT_TRUE(rig.DaemonSays("Configuration reloaded")) << rig.host.Daemon().Log();
             ASSERT_TRUE(rig.DaemonSays("Broadcast config changed for section 19"));
             rig.host.StartPage({"--duration", "2", DOCK.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
         },
         {0, "Configuration reloaded", "No channel is configured", {"label \"Dock\""},
          Socket::Removed, true}},
        {"file larger than 1 MiB at reload",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             ASSERT_TRUE(rig.Start({"--no-watch"}));
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}) +
                                  std::string(1024 * 1024, ';'));
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded")) << rig.host.Daemon().Log();
         },
         {0, "larger than 1 MiB; the configuration in force stays", "", {}, Socket::Removed,
          true}},
        {"empty file at reload",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             ASSERT_TRUE(rig.Start({"--no-watch"}));
             ASSERT_TRUE(rig.host.StartPhone());
             rig.host.WriteConfig("; nothing here yet\n");
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded")) << rig.host.Daemon().Log();
             rig.host.StartPage({"--duration", "2", LOBBY.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
         },
         {0, "tolvane.conf: no \\[multicast\\] or \\[network\\] section; the configuration in "
             "force stays",
          "Broadcast config changed", {"read call"}, Socket::Removed, true}},
        {"a [multicast] section without channels at reload",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             ASSERT_TRUE(rig.Start({"--no-watch"}));
             rig.host.WriteConfig(CHostHarness::ConfigText({}));
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration reloaded")) << rig.host.Daemon().Log();
         },
         {0, "WARN +\\[Load-[0-9]+\\]: No channel is configured in [^\\n]*tolvane.conf", "", {},
          Socket::Removed, true}},
        {"the same group:port twice at reload",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             ASSERT_TRUE(rig.Start({"--no-watch"}));
             ASSERT_TRUE(rig.host.StartPhone());
             rig.host.WriteConfig(CHostHarness::ConfigText({YARD, LOBBY, {YARD.strEntry, "Again"}}));
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded")) << rig.host.Daemon().Log();
             rig.host.StartPage({"--duration", "2", LOBBY.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
         },
         {0, "tolvane.conf:10: channel.2 = '239.255.40.3:6104': the same group and port as "
             "channel.0 \\(line 6\\); the configuration in force stays",
          "Broadcast config changed", {"label \"Lobby\""}, Socket::Removed, true}},
        {"pid file path planted as a link to another file",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             const std::string strVictim = rig.host.Dir() + "/victim";
             WriteInPlace(strVictim, "not yours\n");
             ASSERT_EQ(chmod(strVictim.c_str(), 0600), 0);
             const std::string strPid = rig.host.Dir() + "/tolvaned.pid";
             ASSERT_EQ(symlink(strVictim.c_str(), strPid.c_str()), 0);
             ASSERT_TRUE(rig.Start({"--pid-file", strPid}));
             EXPECT_EQ(ReadFile(strVictim), "not yours\n") << "the link was followed";
             struct stat st;
             ASSERT_EQ(lstat(strPid.c_str(), &st), 0);
             EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still in place";
             EXPECT_EQ(ReadFile(strPid), std::to_string(rig.host.Daemon().GetPid()) + "\n");
             std::string strOut;
             const int nStatus = rig.host.RunToEnd(
                 {TOLVANED_BIN, "--reload", "--pid-file", strPid}, "reload.log", WAIT_EVENT_MS,
                 &strOut);
             EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strOut;
             ASSERT_TRUE(rig.DaemonSays("Configuration reloaded"));
             rig.StopDaemon("daemon");
             EXPECT_FALSE(Exists(strPid)) << "pid file left behind";
             EXPECT_EQ(ReadFile(strVictim), "not yours\n");
         },
         {0, "Configuration reloaded from [^\\n]*\\(SIGHUP\\)", "", {}, Socket::Removed, true}},
        {"phone stopped past the ghost timeout while its disconnect is lost",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY, YARD}));
             ASSERT_TRUE(rig.Start());
             // --hangup-at-start: its IPC send socket is made before the count is taken.
             ASSERT_TRUE(rig.host.StartPhone({"--ghost-timeout", "2", "--hangup-at-start"}));
             CChildProcess& phone = rig.host.Phone();
             ASSERT_TRUE(phone.WaitForText("hangup call -1", WAIT_EVENT_MS));
             const int nPhoneFds = FdCount(phone.GetPid());
             CChildProcess& first = rig.host.StartPage({"--duration", "30", LOBBY.strEntry});
             ASSERT_TRUE(phone.WaitForText("read call", WAIT_EVENT_MS)) << phone.Log();
             ASSERT_TRUE(rig.DaemonSays("id = 0x250001"));
             std::this_thread::sleep_for(std::chrono::milliseconds(500));

             ASSERT_TRUE(phone.Signal(SIGSTOP));
             const auto stopped = std::chrono::steady_clock::now();
             ASSERT_TRUE(WaitStopped(phone.GetPid()));
             ASSERT_GT(FillPhoneQueue(rig.host.IpcDir()), 0);
             first.Kill();
             // The page falls silent; its disconnect finds the stopped phone's queue full.
             ASSERT_TRUE(rig.DaemonSays("Cannot send to IPC id 1")) << rig.host.Daemon().Log();
             std::this_thread::sleep_until(stopped + std::chrono::milliseconds(static_cast<int>(
                                                         GHOST_SECONDS * 1000 + 1000)));
             ASSERT_TRUE(phone.Signal(SIGCONT));

             // A page of lower priority: behind a ghost it would wait for ever.
             rig.host.StartPage({"--duration", "4", YARD.strEntry});
             ASSERT_TRUE(phone.WaitForText("label \"Yard\"", WAIT_EVENT_MS)) << phone.Log();
             const int nYard = CallIdOf(phone.Log(), "Yard");
             ASSERT_TRUE(phone.WaitForText("read call " + std::to_string(nYard), WAIT_EVENT_MS))
                 << phone.Log();
             ASSERT_TRUE(phone.WaitForText("disconnect call " + std::to_string(nYard),
                                           WAIT_EVENT_MS))
                 << phone.Log();
             rig.CompareFds(nPhoneFds, FdCount(phone.GetPid()), "tolvane-phone");
         },
         {0, "id = 0x250002", "",
          {"hangup call -1 \\(at start", "hangup call [0-9]+ \\(no datagram for 2 s\\)",
           "end call [0-9]+ \\(no datagram for 2 s\\)",
           "disconnect call [0-9]+: [1-9][0-9]* datagrams[^\\n]*s of audio in"},
          Socket::Removed, true}},
        {"phone killed and restarted in the middle of a page",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY, YARD}));
             ASSERT_TRUE(rig.Start());
             ASSERT_TRUE(rig.host.StartPhone());
             CChildProcess& first = rig.host.StartPage({"--duration", "30", LOBBY.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("read call", WAIT_EVENT_MS));
             ASSERT_TRUE(rig.DaemonSays("id = 0x250001"));
             rig.host.Phone().Kill();
             // The new phone drops what the library still relays for the old one; that page
             // then stays dropped until it falls silent. The next page is read and recorded.
             ASSERT_TRUE(rig.host.StartPhone({"--hangup-at-start"}));
             rig.host.StartPage({"--duration", "3", YARD.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("label \"Yard\"", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
             ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
             first.Kill();
         },
         {0, "id = 0x250002", "",
          {"hangup call -1 \\(at start", "label \"Yard\"",
           "disconnect call [0-9]+: [1-9][0-9]* datagrams[^\\n]*s of audio in"},
          Socket::Removed, true}},
        {"daemon killed and restarted in the middle of a page",
         [](Rig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY, YARD}));
             ASSERT_TRUE(rig.Start());
             // No ghost hang-up while the daemon is away: that would drop the page it reports
             // again once back.
             ASSERT_TRUE(rig.host.StartPhone({"--ghost-timeout", "60"}));
             rig.host.StartPage({"--duration", "12", LOBBY.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("read call", WAIT_EVENT_MS));
             ASSERT_TRUE(rig.DaemonSays("id = 0x250001"));
             rig.host.Daemon().Kill();  // its socket and pid file stay behind
             ASSERT_TRUE(Exists(rig.host.IpcDir() + "/4.sock"));
             ASSERT_TRUE(rig.Start());
             // The new daemon reports the page again; the phone lets the old call go.
             ASSERT_TRUE(rig.host.Phone().WaitForText("read call", WAIT_EVENT_MS, 2))
                 << rig.host.Phone().Log();
             ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
         },
         {0, "Service running", "",
          {"read call[\\s\\S]*(reported again|replaced)[\\s\\S]*read call",
           "disconnect call [0-9]+: [1-9][0-9]* datagrams[^\\n]*s of audio in"},
          Socket::Removed, true}},
    };
}

// gtest prints a parameter that fails; the name is all of it that reads.
void PrintTo(const Row& row, std::ostream* pOut) {
    *pOut << row.pName;
}

class FaultTableTest : public testing::TestWithParam<Row> {};

TEST_P(FaultTableTest, FaultGivesItsExpectedOutcome) {
    const Row& row = GetParam();
    const Expect& expect = row.expect;
    Rig rig;
    row.fault(rig);
    if (!rig.strSkip.empty()) GTEST_SKIP() << rig.strSkip;
    if (HasFatalFailure()) return;
    rig.StopDaemon("daemon at the end");

    const std::regex says(expect.pDaemonSays);
    for (const DaemonRun& run : rig.runs) {
        SCOPED_TRACE(run.strWhat);
        ASSERT_NE(run.nStatus, -1) << "the daemon did not end:\n" << run.strLog;
        EXPECT_TRUE(WIFEXITED(run.nStatus) && WEXITSTATUS(run.nStatus) == expect.nExit)
            << "wait status " << run.nStatus << "\n" << run.strLog;
        if (*expect.pDaemonSays != '\0') {
            EXPECT_TRUE(std::regex_search(run.strLog, says)) << run.strLog;
        }
        if (*expect.pDaemonNever != '\0') {
            EXPECT_EQ(run.strLog.find(expect.pDaemonNever), std::string::npos) << run.strLog;
        }
        if (expect.nExit == 1) {
            // One line with the cause, and the end right after it.
            EXPECT_EQ(CountText(run.strLog, NOT_STARTED), 1) << run.strLog;
            const double dFailed = LineTime(run.strLog, NOT_STARTED);
            EXPECT_GT(dFailed, 0) << run.strLog;
            EXPECT_LT(run.dEndedAt - dFailed, 1.0) << "exited " << run.dEndedAt - dFailed
                                                   << " s after its failure line";
        }
        EXPECT_FALSE(Exists(run.strPidFile)) << "pid file left behind";
        EXPECT_EQ(Exists(run.strIpcDir + "/4.sock"), expect.eSocket == Socket::Kept)
            << (expect.eSocket == Socket::Kept ? "another process's socket was removed"
                                               : "IPC socket left behind");
    }
    for (const char* pPattern : expect.phoneSays) {
        const std::string strLog = rig.host.Phone().Log();
        EXPECT_TRUE(std::regex_search(strLog, std::regex(pPattern))) << pPattern << "\n" << strLog;
    }
    if (rig.host.Phone().IsRunning()) {
        rig.host.Phone().Signal(SIGTERM);
        int nStatus = -1;
        ASSERT_TRUE(rig.host.Phone().Wait(WAIT_EVENT_MS, &nStatus));
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << rig.host.Phone().Log();
    }
    EXPECT_EQ(rig.bFdsSteady, expect.bFdsSteady);
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
    std::string strName;
    bool bUpper = true;
    for (const char* p = info.param.pName; *p != '\0'; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) {
            strName += bUpper && *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
            bUpper = false;
        } else {
            bUpper = true;
        }
    }
    return strName;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableTest, testing::ValuesIn(Rows()), RowName);

}  // namespace
