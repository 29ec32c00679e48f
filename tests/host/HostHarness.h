// Test support for end-to-end tests of the daemon: a private folder (IPC directory, config
// file, audio, logs) and the real programs (tolvaned, tolvane-phone, tolvane-page) started in
// it as child processes. Must run inside the private network namespace of the test harness.
// The children are killed (by pid) and reaped before the folder is removed.
#ifndef TOLVANE_TESTS_HOSTHARNESS_H
#define TOLVANE_TESTS_HOSTHARNESS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

// Bounds of the waits in these tests; generous, since sanitizer builds run several at once.
const int WAIT_START_MS = 20000;
const int WAIT_EVENT_MS = 15000;

struct Channel {
    std::string strEntry;  // "group:port"
    std::string strLabel;
};

class CHostHarness {
public:
    CHostHarness();
    ~CHostHarness();

    const std::string& Dir() const { return m_strDir; }
    std::string IpcDir() const { return m_strDir + "/ipc"; }
    std::string ConfigPath() const { return m_strDir + "/tolvane.conf"; }
    std::string AudioDir() const { return m_strDir + "/audio"; }

    // A configuration with the network up and these channels, entry 0 first.
    static std::string ConfigText(const std::vector<Channel>& channels);
    // Replaces the configuration file at once (a new file renamed over it).
    void WriteConfig(const std::string& strText);

    // tolvaned on this folder at log level debug, with extra options; waits for "Service
    // running". false when it did not get there.
    bool StartDaemon(const std::vector<std::string>& extra = {});
    // tolvane-phone on this folder (commands through Phone().WriteInput); waits until it has
    // registered.
    bool StartPhone(const std::vector<std::string>& extra = {});
    // tolvane-page with these arguments, in the background.
    CChildProcess& StartPage(const std::vector<std::string>& args);
    // Runs a program to its end (bounded); its wait status, or -1 when it did not end in time.
    int RunToEnd(const std::vector<std::string>& args, const std::string& strLogName,
                 int nTimeoutMs, std::string* pOutput);

    // SIGTERM to the daemon and the phone, if running, and a bounded wait for each; true when
    // both (those that ran) exited with status 0. A sanitizer report in either makes it false.
    bool StopAll(std::string* pWhy);

    CChildProcess& Daemon() { return m_daemon; }
    CChildProcess& Phone() { return m_phone; }

private:
    TempDir m_dir;         // declared first: destroyed last, once every child is reaped
    std::string m_strDir;  // m_dir's path, or /tmp when it could not be made
    CChildProcess m_daemon;
    CChildProcess m_phone;
    std::vector<std::unique_ptr<CChildProcess>> m_pages;
};

#endif
