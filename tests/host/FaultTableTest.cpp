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
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "FaultRig.h"
#include "HostHarness.h"
#include "SanitizerEnv.h"
#include "tolvane/tolvane.h"

namespace {

const Channel LOBBY = {"239.255.40.2:6102", "Lobby"};  // entry 0: the higher priority
const Channel YARD = {"239.255.40.3:6104", "Yard"};    // entry 1
const Channel DOCK = {"239.255.40.4:6106", "Dock"};    // a channel added by a reload
const double GHOST_SECONDS = 2.0;                      // the phone's --ghost-timeout here

bool Sanitized()
{
#ifdef TOLVANE_TEST_SANITIZED
    return true;
#else
    return false;
#endif
}

// The failure to start expected of every run in a row whose daemon must not start: one line
// naming the cause.
const char* const NOT_STARTED = "Not started: ";

enum class Socket { Removed, Kept };  // 4.sock after the run: gone, or (another's) still there

struct Expect {
    int nExit;                 // exit status of every recorded daemon run
    const char* pDaemonSays;   // regular expression that every run's log matches ("" none)
    const char* pDaemonNever;  // text that no run's log holds ("" none)
    std::vector<const char*> phoneSays;  // regular expressions the phone's transcript matches
    Socket eSocket;
    bool bFdsSteady;  // descriptor counts compared by the row must be equal
};

struct Row {
    const char* pName;
    std::function<void(CFaultRig&)> fault;
    Expect expect;
};

// A configuration file of the harness, written in place with the given bytes.
void WriteInPlace(const std::string& strPath, const std::string& strText)
{
    std::ofstream out(strPath, std::ios::trunc);
    out << strText;
}

// Reloads by SIGHUP and waits for the daemon's verdict on the file.
bool ReloadAndWait(CFaultRig& rig, const std::string& strVerdict)
{
    const int nBefore = CountText(rig.host.Daemon().Log(), strVerdict);
    return rig.host.Daemon().Signal(SIGHUP) && rig.DaemonSays(strVerdict, nBefore + 1);
}

// Pages the channel for 2 s and waits for the phone to see the call end: the configuration in
// force still serves it.
void PageEnds(CFaultRig& rig, const Channel& channel)
{
    rig.host.StartPage({"--duration", "2", channel.strEntry});
    ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
        << rig.host.Phone().Log();
}

// Runs one daemon under a limit (args: the limiting prefix and the daemon) until it ends by
// itself or starts. Ended: run takes its status, end time and log, and *pStarted is false.
// Started: it must still stop cleanly by SIGTERM, and *pStarted is true.
void RunUnderLimit(const std::vector<std::string>& args, const std::string& strLogPath,
                   DaemonRun& run, bool* pStarted)
{
    *pStarted = false;
    CChildProcess child;
    ASSERT_TRUE(child.Start(args, strLogPath));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_START_MS);
    while (child.IsRunning() && child.Log().find("Service running") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child.IsRunning()) {
        ASSERT_NE(child.Log().find("Service running"), std::string::npos) << child.Log();
        child.Signal(SIGTERM);
        ASSERT_TRUE(child.Wait(WAIT_EVENT_MS, &run.nStatus));
        EXPECT_TRUE(WIFEXITED(run.nStatus) && WEXITSTATUS(run.nStatus) == 0) << child.Log();
        *pStarted = true;
        return;
    }
    run.nStatus = child.GetExitStatus();  // reaped by IsRunning
    run.dEndedAt = WallNow();
    run.strLog = child.Log();
}

// Starts the daemon as a fresh uid under RLIMIT_NPROC n = 1, 2, ... until it starts. The uid
// is this test's own (no other process has it), so the count the limit applies to holds only
// this daemon's threads, whatever else runs on the machine.
void ProcessLimitSweep(CFaultRig& rig)
{
    if (!IsRealRoot()) {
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
    CSanitizerEnv env(true);
    for (int nLimit = 1; nLimit <= 64; ++nLimit) {
        const std::string strIpcDir = strDir + "/ipc" + std::to_string(nLimit);
        std::vector<std::string> prefix = {"/usr/bin/setpriv",
                                           "--reuid=" + strUid,
                                           "--regid=" + strUid,
                                           "--clear-groups",
                                           "/usr/bin/prlimit",
                                           "--nproc=" + std::to_string(nLimit),
                                           "--"};
        std::vector<std::string> args = prefix;
        for (const std::string& str : rig.DaemonArgs(strConfig, strIpcDir)) args.push_back(str);
        DaemonRun run;
        run.strWhat = "nproc " + std::to_string(nLimit);
        run.strIpcDir = strIpcDir;
        run.strPidFile = strIpcDir + "/tolvaned.pid";
        // Either it fails to start and ends by itself, or it starts: then this is the last row.
        bool bStarted = false;
        RunUnderLimit(args, rig.host.Dir() + "/nproc.log", run, &bStarted);
        if (testing::Test::HasFatalFailure()) return;
        if (bStarted) {
            // Started: a limit this high is no fault.
            EXPECT_GE(nLimit, 4) << "started with fewer threads than it needs";
            return;
        }
        rig.runs.push_back(run);
    }
    ADD_FAILURE() << "never started under a process limit of 64";
}

// RLIMIT_AS from 4 MiB up in 512 KiB steps until the daemon starts. Below what the loader and
// the C++ runtime need the process dies before our code runs (no log line): those limits are
// passed over, up to the first at which the daemon logs anything; from there every limit must
// give a clean failed start.
void MemoryLimitSweep(CFaultRig& rig)
{
    if (Sanitized()) {
        rig.strSkip = "the sanitizers reserve terabytes of address space: no RLIMIT_AS here";
        return;
    }
    const std::string strConfig = rig.host.ConfigPath();
    rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    bool bOurs = false;
    CSanitizerEnv env(true);
    for (long nKiB = 4096; nKiB <= 256 * 1024; nKiB += 512) {
        const std::string strIpcDir = rig.host.Dir() + "/as" + std::to_string(nKiB);
        std::vector<std::string> args = {"/usr/bin/prlimit", "--as=" + std::to_string(nKiB * 1024),
                                         "--"};
        for (const std::string& str : rig.DaemonArgs(strConfig, strIpcDir)) args.push_back(str);
        DaemonRun run;
        run.strWhat = "address space " + std::to_string(nKiB) + " KiB";
        run.strIpcDir = strIpcDir;
        run.strPidFile = strIpcDir + "/tolvaned.pid";
        bool bStarted = false;
        RunUnderLimit(args, rig.host.Dir() + "/as.log", run, &bStarted);
        if (testing::Test::HasFatalFailure()) return;
        if (bStarted) {
            EXPECT_TRUE(bOurs) << "started at the first limit the daemon could run under";
            return;
        }
        // A line of ours has a "[Tag-N]: " prefix; the loader's and the runtime's have none.
        bOurs = bOurs || run.strLog.find("]: ") != std::string::npos;
        if (bOurs) rig.runs.push_back(run);
    }
    ADD_FAILURE() << "never started under an address-space limit of 256 MiB";
}

std::vector<Row> Rows()
{
    const std::string strNotStarted = NOT_STARTED;
    return {
        {"processes limited until it starts",
         ProcessLimitSweep,
         {1, "Not started: [^\\n]*(thread|memory)", "terminate called", {}, Socket::Removed, true}},
        {"address space limited until it starts",
         MemoryLimitSweep,
         {1,
          "Not started: [^\\n]*(thread|memory|map)",
          "terminate called",
          {},
          Socket::Removed,
          true}},
        {"IPC id 4 held by a live process",
         [](CFaultRig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             const int nHolder = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
             struct sockaddr_un addr;
             std::memset(&addr, 0, sizeof(addr));
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/4.sock",
                           rig.host.IpcDir().c_str());
             ASSERT_EQ(bind(nHolder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
             rig.RunToEnd("second daemon", {}, rig.host.ConfigPath(), rig.host.IpcDir());
             close(nHolder);
         },
         {1, "Not started: IPC id 4 is taken", "", {}, Socket::Kept, true}},
        {"FIFO as the configuration file at start",
         [](CFaultRig& rig) {
             ASSERT_EQ(mkfifo(rig.host.ConfigPath().c_str(), 0600), 0);
             rig.RunToEnd("daemon", {}, rig.host.ConfigPath(), rig.host.IpcDir());
         },
         {1,
          "Not started: cannot load the configuration: [^\\n]*: not a regular file",
          "",
          {},
          Socket::Removed,
          true}},
        {"/dev/zero as the configuration file at start",
         [](CFaultRig& rig) { rig.RunToEnd("daemon", {}, "/dev/zero", rig.host.IpcDir()); },
         {1,
          "Not started: cannot load the configuration: /dev/zero: not a regular file",
          "Configuration loaded",
          {},
          Socket::Removed,
          true}},
        {"bad channel entry at start",
         [](CFaultRig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY, {"239.1.1.1:abc", "Bad"}}));
             rig.RunToEnd("daemon", {}, rig.host.ConfigPath(), rig.host.IpcDir());
         },
         {1,
          "Not started: cannot load the configuration: [^\\n]*tolvane.conf:8: channel.1 = "
          "'239.1.1.1:abc': port 'abc' is not a number",
          "",
          {},
          Socket::Removed,
          true}},
        {"IPC directory of another user",
         [](CFaultRig& rig) {
             if (!IsRealRoot()) {
                 rig.strSkip = "needs real root to give a directory to another uid";
                 return;
             }
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             const std::string strDir = rig.host.Dir() + "/taken";
             ASSERT_EQ(mkdir(strDir.c_str(), 0700), 0);
             ASSERT_EQ(chown(strDir.c_str(), 65534, 65534), 0);
             rig.RunToEnd("daemon", {}, rig.host.ConfigPath(), strDir);
         },
         {1,
          "Not started: cannot use the IPC directory [^\\n]*/taken: it belongs to uid 65534"
          "[^\\n]*; choose another with --ipc-dir",
          "",
          {},
          Socket::Removed,
          true}},
        {"FIFO put in place of the file, then reload and stop",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY}, {"--no-watch"}));
             ASSERT_TRUE(rig.host.StartPhone());
             const int nFds = FdCount(rig.host.Daemon().GetPid());
             const std::string strFifo = rig.host.Dir() + "/fifo";
             ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
             ASSERT_EQ(rename(strFifo.c_str(), rig.host.ConfigPath().c_str()), 0);
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded"))
                 << rig.host.Daemon().Log();
             rig.CompareFds(nFds, FdCount(rig.host.Daemon().GetPid()), "tolvaned");
             // The configuration in force still serves its channel.
             PageEnds(rig, LOBBY);
         },
         {0,
          "not a regular file; the configuration in force stays",
          "",
          {"read call"},
          Socket::Removed,
          true}},
        {"file rewritten in place, slowly",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY}));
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
             PageEnds(rig, DOCK);
         },
         {0,
          "Configuration reloaded",
          "No channel is configured",
          {"label \"Dock\""},
          Socket::Removed,
          true}},
        {"file larger than 1 MiB at reload",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY}, {"--no-watch"}));
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}) +
                                  std::string(1024 * 1024, ';'));
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded"))
                 << rig.host.Daemon().Log();
         },
         {0, "larger than 1 MiB; the configuration in force stays", "", {}, Socket::Removed, true}},
        {"empty file at reload",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY}, {"--no-watch"}));
             ASSERT_TRUE(rig.host.StartPhone());
             rig.host.WriteConfig("; nothing here yet\n");
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded"))
                 << rig.host.Daemon().Log();
             PageEnds(rig, LOBBY);
         },
         {0,
          "tolvane.conf: no \\[multicast\\] or \\[network\\] section; the configuration in "
          "force stays",
          "Broadcast config changed",
          {"read call"},
          Socket::Removed,
          true}},
        {"a [multicast] section without channels at reload",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY}, {"--no-watch"}));
             rig.host.WriteConfig(CHostHarness::ConfigText({}));
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration reloaded")) << rig.host.Daemon().Log();
         },
         {0,
          "WARN +\\[Load-[0-9]+\\]: No channel is configured in [^\\n]*tolvane.conf",
          "",
          {},
          Socket::Removed,
          true}},
        {"the same group:port twice at reload",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY}, {"--no-watch"}));
             ASSERT_TRUE(rig.host.StartPhone());
             rig.host.WriteConfig(
                 CHostHarness::ConfigText({YARD, LOBBY, {YARD.strEntry, "Again"}}));
             ASSERT_TRUE(ReloadAndWait(rig, "Configuration not reloaded"))
                 << rig.host.Daemon().Log();
             PageEnds(rig, LOBBY);
         },
         {0,
          "tolvane.conf:10: channel.2 = '239.255.40.3:6104': the same group and port as "
          "channel.0 \\(line 6\\); the configuration in force stays",
          "Broadcast config changed",
          {"label \"Lobby\""},
          Socket::Removed,
          true}},
        {"pid file path planted as a link to another file",
         [](CFaultRig& rig) {
             rig.host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
             const std::string strVictim = rig.host.Dir() + "/victim";
             WriteInPlace(strVictim, "not yours\n");
             ASSERT_EQ(chmod(strVictim.c_str(), 0600), 0);
             const std::string strPid = rig.host.Dir() + "/tolvaned.pid";
             ASSERT_EQ(symlink(strVictim.c_str(), strPid.c_str()), 0);
             ASSERT_TRUE(rig.Start({"--pid-file", strPid}));
             EXPECT_EQ(ReadText(strVictim), "not yours\n") << "the link was followed";
             struct stat st;
             ASSERT_EQ(lstat(strPid.c_str(), &st), 0);
             EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still in place";
             EXPECT_EQ(ReadText(strPid), std::to_string(rig.host.Daemon().GetPid()) + "\n");
             std::string strOut;
             const int nStatus = rig.host.RunToEnd({TOLVANED_BIN, "--reload", "--pid-file", strPid},
                                                   "reload.log", WAIT_EVENT_MS, &strOut);
             EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strOut;
             ASSERT_TRUE(rig.DaemonSays("Configuration reloaded"));
             rig.StopDaemon("daemon");
             EXPECT_FALSE(PathExists(strPid)) << "pid file left behind";
             EXPECT_EQ(ReadText(strVictim), "not yours\n");
         },
         {0, "Configuration reloaded from [^\\n]*\\(SIGHUP\\)", "", {}, Socket::Removed, true}},
        {"phone stopped past the ghost timeout while its disconnect waits in the receiver",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY, YARD}));
             // --hangup-at-start: its IPC send socket is made before the count is taken.
             ASSERT_TRUE(rig.host.StartPhone({"--ghost-timeout", "2", "--hangup-at-start"}));
             CChildProcess& phone = rig.host.Phone();
             ASSERT_TRUE(phone.WaitForText("hangup call -1", WAIT_EVENT_MS));
             const int nPhoneFds = FdCount(phone.GetPid());
             CChildProcess& first = rig.host.StartPage({"--duration", "30", LOBBY.strEntry});
             ASSERT_TRUE(phone.WaitForText("read call", WAIT_EVENT_MS)) << phone.Log();
             ASSERT_TRUE(rig.DaemonSays("id = 0x250001"));
             const int nLobby = CallIdOf(phone.Log(), "Lobby");
             ASSERT_GT(nLobby, 0) << phone.Log();
             std::this_thread::sleep_for(std::chrono::milliseconds(500));

             ASSERT_TRUE(phone.Signal(SIGSTOP));
             const auto stopped = std::chrono::steady_clock::now();
             ASSERT_TRUE(WaitStopped(phone.GetPid()));
             ASSERT_GT(FillIpcQueue(rig.host.IpcDir(), IPC_ID_PHONE), 0);
             first.Kill();
             // The page falls silent; its disconnect finds the stopped phone's queue full and
             // is kept by the receiver, not lost.
             ASSERT_TRUE(rig.DaemonSays("Report disconnect, callid = " + std::to_string(nLobby)))
                 << rig.host.Daemon().Log();
             std::this_thread::sleep_until(stopped + std::chrono::milliseconds(static_cast<int>(
                                                         GHOST_SECONDS * 1000 + 1000)));
             // The daemon is held while the phone goes on, so that the phone's ghost watch,
             // not the late disconnect, ends the call: what a phone whose disconnect comes too
             // late (or never) does.
             CChildProcess& daemon = rig.host.Daemon();
             ASSERT_TRUE(daemon.Signal(SIGSTOP));
             ASSERT_TRUE(WaitStopped(daemon.GetPid()));
             ASSERT_TRUE(phone.Signal(SIGCONT));
             const bool bGhostEnded = phone.WaitForText(
                 "end call " + std::to_string(nLobby) + " (no datagram for 2 s)", WAIT_EVENT_MS);
             ASSERT_TRUE(daemon.Signal(SIGCONT));
             ASSERT_TRUE(bGhostEnded) << phone.Log();
             ASSERT_TRUE(phone.WaitForText(
                 "disconnect call " + std::to_string(nLobby) + " (not a call of this phone)",
                 WAIT_EVENT_MS))
                 << phone.Log();
             EXPECT_EQ(std::string::npos, daemon.Log().find("not delivered")) << daemon.Log();

             // A page of lower priority: behind a ghost it would wait for ever.
             rig.host.StartPage({"--duration", "4", YARD.strEntry});
             ASSERT_TRUE(phone.WaitForText("label \"Yard\"", WAIT_EVENT_MS)) << phone.Log();
             const int nYard = CallIdOf(phone.Log(), "Yard");
             ASSERT_TRUE(phone.WaitForText("read call " + std::to_string(nYard), WAIT_EVENT_MS))
                 << phone.Log();
             ASSERT_TRUE(
                 phone.WaitForText("disconnect call " + std::to_string(nYard), WAIT_EVENT_MS))
                 << phone.Log();
             rig.CompareFds(nPhoneFds, FdCount(phone.GetPid()), "tolvane-phone");
         },
         {0,
          "id = 0x250002",
          "",
          {"hangup call -1 \\(at start", "hangup call [0-9]+ \\(no datagram for 2 s\\)",
           "end call [0-9]+ \\(no datagram for 2 s\\)",
           "disconnect call [0-9]+ \\(not a call of this phone\\)",
           "disconnect call [0-9]+: [1-9][0-9]* datagrams[^\\n]*s of audio in"},
          Socket::Removed,
          true}},
        {"phone killed and restarted in the middle of a page",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY, YARD}));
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
         {0,
          "id = 0x250002",
          "",
          {"hangup call -1 \\(at start", "label \"Yard\"",
           "disconnect call [0-9]+: [1-9][0-9]* datagrams[^\\n]*s of audio in"},
          Socket::Removed,
          true}},
        {"daemon killed and restarted in the middle of a page",
         [](CFaultRig& rig) {
             ASSERT_TRUE(rig.StartOn({LOBBY, YARD}));
             // No ghost hang-up while the daemon is away: that would drop the page it reports
             // again once back.
             ASSERT_TRUE(rig.host.StartPhone({"--ghost-timeout", "60"}));
             rig.host.StartPage({"--duration", "12", LOBBY.strEntry});
             ASSERT_TRUE(rig.host.Phone().WaitForText("read call", WAIT_EVENT_MS));
             ASSERT_TRUE(rig.DaemonSays("id = 0x250001"));
             rig.host.Daemon().Kill();  // its socket and pid file stay behind
             ASSERT_TRUE(PathExists(rig.host.IpcDir() + "/4.sock"));
             ASSERT_TRUE(rig.Start());
             // The new daemon reports the page again; the phone lets the old call go.
             ASSERT_TRUE(rig.host.Phone().WaitForText("read call", WAIT_EVENT_MS, 2))
                 << rig.host.Phone().Log();
             ASSERT_TRUE(rig.host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS))
                 << rig.host.Phone().Log();
         },
         {0,
          "Service running",
          "",
          {"read call[\\s\\S]*(reported again|replaced)[\\s\\S]*read call",
           "disconnect call [0-9]+: [1-9][0-9]* datagrams[^\\n]*s of audio in"},
          Socket::Removed,
          true}},
    };
}

// gtest prints a parameter that fails; the name is all of it that reads.
void PrintTo(const Row& row, std::ostream* pOut)
{
    *pOut << row.pName;
}

class FaultTableTest : public testing::TestWithParam<Row> {};

TEST_P(FaultTableTest, FaultGivesItsExpectedOutcome)
{
    const Row& row = GetParam();
    const Expect& expect = row.expect;
    CFaultRig rig;
    row.fault(rig);
    if (!rig.strSkip.empty()) GTEST_SKIP() << rig.strSkip;
    if (HasFatalFailure()) return;
    rig.StopDaemon("daemon at the end");

    const std::regex says(expect.pDaemonSays);
    for (const DaemonRun& run : rig.runs) {
        SCOPED_TRACE(run.strWhat);
        ASSERT_NE(run.nStatus, -1) << "the daemon did not end:\n" << run.strLog;
        EXPECT_TRUE(WIFEXITED(run.nStatus) && WEXITSTATUS(run.nStatus) == expect.nExit)
            << "wait status " << run.nStatus << "\n"
            << run.strLog;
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
            EXPECT_LT(run.dEndedAt - dFailed, 1.0)
                << "exited " << run.dEndedAt - dFailed << " s after its failure line";
        }
        EXPECT_FALSE(PathExists(run.strPidFile)) << "pid file left behind";
        EXPECT_EQ(PathExists(run.strIpcDir + "/4.sock"), expect.eSocket == Socket::Kept)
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

std::string RowName(const testing::TestParamInfo<Row>& info)
{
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
