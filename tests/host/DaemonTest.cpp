// End-to-end tests of tolvaned with the real phone simulator and paging sender, each test in a
// private network namespace of its own.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "RawIpc.h"
#include "tolvane/tolvane.h"

namespace {

// The tests steer real processes with signals, input lines, raw records and rewritten
// configurations, and judge them by log text and wait status. Waiting for a log line is what
// orders the steps: a check made before the awaited line could pass or fail by timing alone. The
// strEntry of a channel serves three ends: it goes into the configuration, names the target of a
// page, and is looked for after "group " in the phone's log.
const Channel LOBBY = {"239.255.30.2:6002", "Lobby"};
const Channel EMERGENCY = {"239.255.30.1:6000", "Emergency"};

// WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A process
// killed by a signal never matches, and neither does the -1 that callers start from.
bool ExitedWith(int nStatus, int nCode)
{
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == nCode;
}

// Children of this process other than those in known: with this process a child subreaper,
// every process that a child left behind ends up here.
std::vector<int> StrayChildren(const std::vector<int>& known)
{
    std::vector<int> stray;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr) return stray;
    while (struct dirent* pEntry = readdir(pDir)) {
        // Only the entries with numeric names are processes.
        if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9') continue;
        // A process can vanish between readdir and this open. The line then stays empty, no
        // parenthesis is found and the entry is skipped.
        std::ifstream stat(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string strStat;
        std::getline(stat, strStat);
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // parsing starts after the last one. From "42 (a) b) S 7" the rest is " S 7": state S,
        // parent 7.
        const size_t nParen = strStat.rfind(')');
        if (nParen == std::string::npos) continue;
        std::istringstream rest(strStat.substr(nParen + 1));
        std::string strState;
        int nParent = 0;
        rest >> strState >> nParent;
        const int nPid = std::atoi(pEntry->d_name);
        // A child that has exited but was not waited for still has its entry and its parent here,
        // so zombies are found too.
        if (nParent == getpid() && std::find(known.begin(), known.end(), nPid) == known.end()) {
            stray.push_back(nPid);
        }
    }
    closedir(pDir);
    return stray;
}

// Each test gets a harness of its own. googletest runs TearDown even after a failed ASSERT in the
// body, so the stop is checked on that path as well.
class DaemonTest : public testing::Test {
protected:
    // Every test ends with a clean stop: status 0, so no sanitizer report either.
    void TearDown() override
    {
        std::string strWhy;
        EXPECT_TRUE(host.StopAll(&strWhy)) << strWhy;
    }

    CHostHarness host;
};

TEST_F(DaemonTest, SigtermWhileAPageIsRelayedStopsCleanlyWithStatusZero)
{
    // Without this, a process orphaned by the daemon's exit would go to init or another reaper and
    // StrayChildren could not see it. It has to be set before the daemon ends.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    ASSERT_TRUE(host.StartDaemon());
    ASSERT_TRUE(host.StartPhone());
    // The 20 seconds must outlast the steps up to SIGTERM, or the daemon would be stopped with no
    // page in progress.
    CChildProcess& page = host.StartPage({"--duration", "20", LOBBY.strEntry});
    ASSERT_TRUE(host.Phone().WaitForText("read call", WAIT_EVENT_MS)) << host.Phone().Log();
    // The read has reached the library: from here on the page is relayed.
    ASSERT_TRUE(host.Daemon().WaitForText("id = 0x250001", WAIT_EVENT_MS)) << host.Daemon().Log();
    // Leaves time for audio to flow, which the datagram check at the end depends on.
    usleep(500 * 1000);

    ASSERT_TRUE(host.Daemon().Signal(SIGTERM));
    int nStatus = -1;
    ASSERT_TRUE(host.Daemon().Wait(WAIT_EVENT_MS, &nStatus)) << "tolvaned did not stop";
    EXPECT_TRUE(ExitedWith(nStatus, 0)) << "wait status " << nStatus << "\n" << host.Daemon().Log();
    EXPECT_NE(host.Daemon().Log().find("Stopped"), std::string::npos);
    // The phone and the page sender are children of the test itself and still unreaped, so they
    // are excluded. Whatever else turns up was left by the daemon.
    EXPECT_EQ(StrayChildren({host.Phone().GetPid(), page.GetPid()}), std::vector<int>{});
    // A nonzero result from access is the wanted one here: the path is gone.
    EXPECT_NE(access((host.IpcDir() + "/4.sock").c_str(), F_OK), 0) << "IPC socket left behind";
    EXPECT_NE(access((host.IpcDir() + "/tolvaned.pid").c_str(), F_OK), 0) << "pid file left behind";

    // The phone had the page's audio up to the stop.
    page.Kill();
    // The phone's totals come in its "at exit:" line, so it has to end before its log is judged.
    ASSERT_TRUE(host.Phone().Signal(SIGTERM));
    ASSERT_TRUE(host.Phone().Wait(WAIT_EVENT_MS, &nStatus));
    EXPECT_TRUE(ExitedWith(nStatus, 0));
    // The line must exist before its count is judged: the next check alone would also pass on a
    // log without any totals.
    EXPECT_NE(host.Phone().Log().find("at exit:"), std::string::npos) << host.Phone().Log();
    EXPECT_EQ(host.Phone().Log().find("at exit: 0 datagrams"), std::string::npos)
        << host.Phone().Log();
}

TEST_F(DaemonTest, MalformedRecordsAreDroppedWithAnErrorAndTheServiceGoesOn)
{
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    ASSERT_TRUE(host.StartDaemon());
    struct Case {
        const char* pName;
        std::vector<uint8_t> bytes;
        const char* pLogged;
    };
    // A header takes 20 bytes and this body 1780, which gives the 1800 bytes expected below.
    const std::vector<uint8_t> junk(CALLDATA_SIZE, 0xA5);
    // The logged size is that of the datagram received, not of its length field. The truncated
    // case claims 20 + 1780 = 1800 bytes but is logged as 20; the negative one claims -5 and is
    // logged as 20 + 4 = 24. The sizes all differ, so no case can be satisfied by the line of an
    // earlier one.
    const std::vector<Case> cases = {
        {"empty datagram", {}, "Dropped record of 0 bytes on IPC id 4"},
        {"shorter than a header", std::vector<uint8_t>(12, 0x11),
         "Dropped record of 12 bytes on IPC id 4"},
        {"truncated: length field says more",
         MakeRecord(MSG_READ_CALL, 1, 170001, 0, {}, 20 + CALLDATA_SIZE),
         "Dropped record of 20 bytes on IPC id 4"},
        {"length field says less", MakeRecord(MSG_READ_CALL, 1, 170001, 0, junk, 20),
         "Dropped record of 1800 bytes on IPC id 4"},
        {"negative length field", MakeRecord(MSG_READ_CALL, 1, 170001, 0, {1, 2, 3, 4}, -5),
         "Dropped record of 24 bytes on IPC id 4"},
        {"oversize", MakeRecord(MSG_READ_CALL, 1, 170001, 0, std::vector<uint8_t>(70000, 0x22)),
         "Dropped record of 70020 bytes on IPC id 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        ASSERT_TRUE(SendRaw(host.IpcDir(), IPC_ID_SELF, c.bytes));
        // EXPECT lets the remaining cases run after a missing line, while a failed send above ends
        // the test.
        EXPECT_TRUE(host.Daemon().WaitForText(c.pLogged, WAIT_EVENT_MS)) << host.Daemon().Log();
    }
    // A whole record that means nothing to the library reaches it and is only warned about.
    ASSERT_TRUE(SendRaw(host.IpcDir(), IPC_ID_SELF, MakeRecord(MSG_REPORT_CONNECT, 1, 1, 0, junk)));
    // 2359297 is 0x240001 in decimal.
    EXPECT_TRUE(host.Daemon().WaitForText("Unknown msg id 2359297", WAIT_EVENT_MS));

    // The service is unaffected: a page is still reported, read and relayed.
    ASSERT_TRUE(host.Daemon().IsRunning());
    ASSERT_TRUE(host.StartPhone());
    host.StartPage({"--duration", "2", LOBBY.strEntry});
    // The page lasts 2 seconds, so this line comes only after the call was set up and ended. The
    // audio summary is looked for after that.
    EXPECT_TRUE(host.Phone().WaitForText("disconnect call", WAIT_EVENT_MS)) << host.Phone().Log();
    EXPECT_NE(host.Phone().Log().find("s of audio in"), std::string::npos) << host.Phone().Log();
}

TEST_F(DaemonTest, PhoneIgnoresAReportWithoutAWholeCallRecord)
{
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    // No daemon runs in this test: the reports come from the test itself, so it can send ones that
    // are too short or name a foreign address.
    ASSERT_TRUE(host.StartPhone());
    std::vector<uint8_t> record(CALLDATA_SIZE, 0);
    const int32_t nPort = 80;
    std::memcpy(record.data() + CALLDATA_OFF_TRANS_PORT, &nPort, sizeof(nPort));
    // Nine bytes are the eight characters and the terminating zero.
    std::memcpy(record.data() + CALLDATA_OFF_TRANS_ADDR, "10.1.2.3", 9);
    // 100 bytes are far short of the 1780 of a whole call record. The two reports use different
    // call ids, 5 and 6, so their log lines cannot be confused.
    ASSERT_TRUE(SendRaw(
        host.IpcDir(), IPC_ID_PHONE,
        MakeRecord(MSG_REPORT_CONNECT, IPC_ID_SELF, 5, 0, std::vector<uint8_t>(100, 0x41))));
    EXPECT_TRUE(host.Phone().WaitForText("connect call 5 ignored", WAIT_EVENT_MS))
        << host.Phone().Log();
    // A record naming an address off the loopback network is reported but never bound.
    ASSERT_TRUE(SendRaw(host.IpcDir(), IPC_ID_PHONE,
                        MakeRecord(MSG_REPORT_CONNECT, IPC_ID_SELF, 6, 0, record)));
    EXPECT_TRUE(
        host.Phone().WaitForText("call 6: no audio: loopback address \"10.1.2.3\"", WAIT_EVENT_MS))
        << host.Phone().Log();
    // Neither report may bring the phone down.
    EXPECT_TRUE(host.Phone().IsRunning());
}

TEST_F(DaemonTest, ManualPhoneReadsHoldsResumesAndHangsUpByCommand)
{
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    ASSERT_TRUE(host.StartDaemon());
    ASSERT_TRUE(host.StartPhone({"--manual"}));
    host.StartPage({"--duration", "20", LOBBY.strEntry});
    CChildProcess& phone = host.Phone();
    CChildProcess& daemon = host.Daemon();
    ASSERT_TRUE(phone.WaitForText("connect call", WAIT_EVENT_MS)) << phone.Log();
    // Must be checked before "read" is sent below, since the phone's log keeps all its text.
    EXPECT_EQ(phone.Log().find("read call"), std::string::npos) << "a manual phone answered";

    // Each command goes out only after the daemon has logged the message of the one before, so
    // read, hold, resume and hangup cannot overtake each other. The pauses between them let audio
    // flow or be dropped.
    ASSERT_TRUE(phone.WriteInput("read\n"));
    ASSERT_TRUE(daemon.WaitForText("id = 0x250001", WAIT_EVENT_MS)) << daemon.Log();
    usleep(300 * 1000);
    ASSERT_TRUE(phone.WriteInput("hold\n"));
    ASSERT_TRUE(daemon.WaitForText("id = 0x250003", WAIT_EVENT_MS)) << daemon.Log();
    usleep(300 * 1000);  // datagrams dropped while held: one gap at the resume
    ASSERT_TRUE(phone.WriteInput("resume\n"));
    ASSERT_TRUE(daemon.WaitForText("id = 0x250004", WAIT_EVENT_MS)) << daemon.Log();
    // A gap in the sequence shows only when a later datagram arrives, so audio must flow again
    // before the hangup.
    usleep(300 * 1000);
    ASSERT_TRUE(phone.WriteInput("hangup\n"));
    ASSERT_TRUE(daemon.WaitForText("SetCallStatus Finished", WAIT_EVENT_MS)) << daemon.Log();
    ASSERT_TRUE(phone.WaitForText("(hung up):", WAIT_EVENT_MS)) << phone.Log();
    const std::string strLog = phone.Log();
    // Only the text from the hangup on is judged. The wait above guarantees that the marker is
    // found; substr would throw on npos.
    const std::string strEnd = strLog.substr(strLog.find("(hung up):"));
    // The leading space keeps "11 sequence gaps" from matching, and below it keeps "150 datagrams"
    // from counting as 0.
    EXPECT_NE(strEnd.find(" 1 sequence gaps"), std::string::npos) << strEnd;
    EXPECT_NE(strEnd.find("s of audio in"), std::string::npos) << strEnd;
    EXPECT_EQ(strEnd.find(" 0 datagrams"), std::string::npos) << strEnd;
}

// How a configuration change reaches the daemon.
enum class Trigger { FileChange, Sighup, ReloadCommand };

// Ends with DaemonTest's clean stop.
class ConfigChangeTest : public DaemonTest, public testing::WithParamInterface<Trigger> {
protected:
    // Call it after WriteConfig. A failed ASSERT in here leaves only this function, so the calling
    // test runs on to its own waits.
    void Reload()
    {
        switch (GetParam()) {
            case Trigger::FileChange: break;  // the write itself is the trigger
            case Trigger::Sighup: ASSERT_TRUE(host.Daemon().Signal(SIGHUP)); break;
            case Trigger::ReloadCommand: {
                std::string strOut;
                // A second run of the daemon's binary acts as the client. The shared IPC directory
                // is what leads it to the running daemon, and it must end by itself with status 0.
                const int nStatus =
                    host.RunToEnd({TOLVANED_BIN, "--reload", "--ipc-dir", host.IpcDir()},
                                  "reload.log", WAIT_EVENT_MS, &strOut);
                ASSERT_TRUE(ExitedWith(nStatus, 0)) << strOut;
                break;
            }
        }
    }
    std::vector<std::string> DaemonOptions() const
    {
        // Only the file-change case may see the write; the others must come through their
        // own trigger.
        if (GetParam() == Trigger::FileChange) return {};
        return {"--no-watch"};
    }
};

TEST_P(ConfigChangeTest, AddedChannelIsBroadcastFromTheConfigServiceAndServed)
{
    host.WriteConfig(CHostHarness::ConfigText({EMERGENCY}));
    ASSERT_TRUE(host.StartDaemon(DaemonOptions()));
    ASSERT_TRUE(host.StartPhone());

    // EMERGENCY stays in the file, so the only difference to the running configuration is the
    // added LOBBY.
    host.WriteConfig(CHostHarness::ConfigText({EMERGENCY, LOBBY}));
    Reload();
    // The change is checked at both ends: the daemon logs the broadcast and the phone logs its
    // receipt, with the same section and sender.
    EXPECT_TRUE(host.Daemon().WaitForText("Broadcast config changed for section 19 from IPC id 3",
                                          WAIT_EVENT_MS))
        << host.Daemon().Log();
    EXPECT_TRUE(
        host.Phone().WaitForText("config changed: section 19 (from IPC id 3)", WAIT_EVENT_MS));

    // A page on the added channel shows that the daemon serves it, beyond having announced it.
    host.StartPage({"--duration", "2", LOBBY.strEntry});
    EXPECT_TRUE(host.Phone().WaitForText("group " + LOBBY.strEntry, WAIT_EVENT_MS))
        << host.Phone().Log();
}

TEST_P(ConfigChangeTest, FileThatDoesNotParseIsReportedWithItsLineAndTheConfigurationStays)
{
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    ASSERT_TRUE(host.StartDaemon(DaemonOptions()));
    ASSERT_TRUE(host.StartPhone());

    // The broken file also replaces LOBBY by EMERGENCY. Had any part of it been applied, the page
    // on LOBBY below would not be reported.
    host.WriteConfig(CHostHarness::ConfigText({EMERGENCY}) + "[nonsense]\nkey = 1\n");
    Reload();
    EXPECT_TRUE(host.Daemon().WaitForText("Configuration not reloaded", WAIT_EVENT_MS))
        << host.Daemon().Log();
    // The number 9 counts the lines that ConfigText writes before the added section, so it moves
    // when that text changes.
    EXPECT_NE(host.Daemon().Log().find(host.ConfigPath() + ":9:"), std::string::npos)
        << host.Daemon().Log();
    // Absence means something only now that the daemon has logged the outcome of the reload.
    EXPECT_EQ(host.Daemon().Log().find("Broadcast config changed"), std::string::npos);

    // Still the channel of the configuration in force.
    host.StartPage({"--duration", "2", LOBBY.strEntry});
    EXPECT_TRUE(host.Phone().WaitForText("group " + LOBBY.strEntry, WAIT_EVENT_MS))
        << host.Phone().Log();
}

// Each ConfigChangeTest runs once per trigger, and the generator puts the trigger's name in place
// of an index. googletest accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Triggers, ConfigChangeTest,
                         testing::Values(Trigger::FileChange, Trigger::Sighup,
                                         Trigger::ReloadCommand),
                         [](const testing::TestParamInfo<Trigger>& info) {
                             switch (info.param) {
                                 case Trigger::FileChange: return std::string("FileChange");
                                 case Trigger::Sighup: return std::string("Sighup");
                                 default: return std::string("ReloadCommand");
                             }
                         });

TEST(DaemonStartTest, ConfigurationThatDoesNotParseStopsTheStartWithFileAndLine)
{
    CHostHarness host;
    host.WriteConfig("[network]\nup = 1\nip = 127.0.0.1\nup = maybe\n");
    std::string strOut;
    // The daemon is run to its end rather than through StartDaemon, which waits for a running
    // service that this start never reaches.
    const int nStatus = host.RunToEnd({TOLVANED_BIN, "--config", host.ConfigPath(), "--ipc-dir",
                                       host.IpcDir(), "--library", TOLVANE_LIBRARY},
                                      "daemon.log", WAIT_EVENT_MS, &strOut);
    EXPECT_TRUE(ExitedWith(nStatus, 1)) << strOut;
    EXPECT_NE(strOut.find(host.ConfigPath() + ":4:"), std::string::npos) << strOut;
}

TEST(DaemonStartTest, StopWhileTheNetworkIsDownExitsWithStatusZero)
{
    CHostHarness host;
    // With "up = 0" the daemon stays waiting for the network, so it is started directly and the
    // test waits for "Network is invalid" instead of a running service.
    host.WriteConfig(
        "[network]\nup = 0\nip = 127.0.0.1\n[multicast]\nchannel.0 = " + LOBBY.strEntry + "\n");
    CChildProcess daemon;
    ASSERT_TRUE(daemon.Start({TOLVANED_BIN, "--config", host.ConfigPath(), "--ipc-dir",
                              host.IpcDir(), "--library", TOLVANE_LIBRARY, "--log-level", "debug"},
                             host.Dir() + "/daemon.log"));
    ASSERT_TRUE(daemon.WaitForText("Network is invalid", WAIT_START_MS)) << daemon.Log();
    ASSERT_TRUE(daemon.Signal(SIGTERM));
    int nStatus = -1;
    ASSERT_TRUE(daemon.Wait(WAIT_EVENT_MS, &nStatus)) << daemon.Log();
    EXPECT_TRUE(ExitedWith(nStatus, 0)) << daemon.Log();
    EXPECT_NE(daemon.Log().find("Stopped before the network was valid"), std::string::npos)
        << daemon.Log();
}

}  // namespace

// A file that holds keys is a secret: the daemon warns while others can read it, and no key
// text reaches its log, not even at debug level.
TEST(DaemonStartTest, AKeyFileReadableByOthersIsWarnedOfAndNoKeyIsLogged)
{
    const std::string strKeyText = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
    // 0644 must bring the warning and 0640, readable by the group but not by others, must not.
    for (mode_t nMode : {0644, 0640}) {
        // The mode is printed in decimal: 420 for 0644 and 416 for 0640.
        SCOPED_TRACE(nMode);
        CHostHarness host;
        host.WriteConfig("[network]\nup = 1\nip = 127.0.0.1\n[multicast]\nchannel.0 = " +
                         LOBBY.strEntry + "\nkey.0 = inline:" + strKeyText + "\n");
        // Set explicitly after the write, so the umask has no say, and before the start, so the
        // daemon finds this mode when it loads the file.
        ASSERT_EQ(0, chmod(host.ConfigPath().c_str(), nMode));
        CChildProcess daemon;
        ASSERT_TRUE(
            daemon.Start({TOLVANED_BIN, "--config", host.ConfigPath(), "--ipc-dir", host.IpcDir(),
                          "--library", TOLVANE_LIBRARY, "--log-level", "debug"},
                         host.Dir() + "/daemon.log"));
        ASSERT_TRUE(daemon.WaitForText("Configuration loaded", WAIT_START_MS));
        // Waiting for the channel's line as well makes the log cover the set-up of the keyed
        // channel, not just the reading of the file.
        ASSERT_TRUE(daemon.WaitForText("Index[0] Priority 0", WAIT_START_MS));
        ASSERT_TRUE(daemon.Signal(SIGTERM));
        int nStatus = -1;
        ASSERT_TRUE(daemon.Wait(WAIT_EVENT_MS, &nStatus));
        EXPECT_TRUE(ExitedWith(nStatus, 0));
        const std::string strLog = daemon.Log();
        // Comparing two truth values checks both directions: a missing warning at 0644 fails, and
        // so does a needless one at 0640.
        EXPECT_EQ(nMode == 0644, strLog.find("holds SRTP keys and can be read by other users") !=
                                     std::string::npos);
        // Searching for the first 16 characters also catches a log line that shows the key cut
        // short.
        EXPECT_EQ(strLog.find(strKeyText.substr(0, 16)), std::string::npos)
            << "the daemon's log carries key material";
    }
}

// Regression: libtolvane linked libsrtp2, so every daemon mapped it and the crypto libraries
// under it at start (about 100 KiB of relocated data of their own), keyed channels or not. It is
// loaded when the first keyed channel is set up, and loaded without a failure.
TEST(DaemonStartTest, TheSrtpLibraryIsLoadedOnlyOnceAChannelIsKeyed)
{
#ifndef TOLVANE_HAVE_SRTP
    GTEST_SKIP() << "built without SRTP";
#endif
    // The maps file of a process lists the path of each file mapped into it, so a loaded library
    // shows up by name.
    auto MapsSrtp = [](pid_t nPid) {
        std::ifstream cMaps("/proc/" + std::to_string(nPid) + "/maps");
        std::stringstream cText;
        cText << cMaps.rdbuf();
        return cText.str().find("libsrtp2") != std::string::npos;
    };
    CHostHarness host;
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}));
    // Without the file watch, the SIGHUP below is what makes the daemon read the new file, so the
    // write cannot add a set-up of its own.
    ASSERT_TRUE(host.StartDaemon({"--no-watch"}));
    // The unkeyed channel must be set up first, or the check below would pass simply because it
    // came too early.
    ASSERT_TRUE(host.Daemon().WaitForText("Index[0] Priority 0", WAIT_START_MS));
    EXPECT_FALSE(MapsSrtp(host.Daemon().GetPid()));

    // The channel's line once more than now: the reload has set the keyed channel up.
    const std::string strLog = host.Daemon().Log();
    // The log keeps its old lines, so waiting for the text alone would succeed at once. With one
    // line so far the wait below asks for the second.
    int nSetUps = 0;
    for (size_t nPos = strLog.find("Index[0] Priority 0"); nPos != std::string::npos;
         nPos = strLog.find("Index[0] Priority 0", nPos + 1)) {
        ++nSetUps;
    }
    // The index ties key.0 to channel.0, so LOBBY stays the same channel and only gains a key.
    host.WriteConfig(CHostHarness::ConfigText({LOBBY}) +
                     "key.0 = inline:" + "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\n");
    ASSERT_TRUE(host.Daemon().Signal(SIGHUP));
    ASSERT_TRUE(host.Daemon().WaitForText("Index[0] Priority 0", WAIT_EVENT_MS, nSetUps + 1));
    EXPECT_TRUE(MapsSrtp(host.Daemon().GetPid()));
    // A mapped library alone does not show that loading went without an error, so the log is
    // checked too.
    EXPECT_EQ(host.Daemon().Log().find("Cannot load the SRTP library"), std::string::npos);
    std::string strWhy;
    // This test has no fixture to stop the daemon in TearDown, so it makes the clean-stop check
    // itself.
    EXPECT_TRUE(host.StopAll(&strWhy)) << strWhy;
}
