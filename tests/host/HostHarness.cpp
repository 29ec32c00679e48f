/*
 * Runs the programs under test as child processes around one working folder. WriteConfig puts the
 * configuration where StartDaemon points the daemon, so tests call it first. StartDaemon and
 * StartPhone then wait for a line in the child's log that shows it is up. RunToEnd stands apart:
 * its child is local to the call, and StopAll does not see it.
 */
#include "HostHarness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

CHostHarness::CHostHarness() : m_dir("tolvane-host-test.")
{
    // Without a folder of its own the harness works in /tmp, which m_dir then leaves in place.
    m_strDir = m_dir.Path().empty() ? "/tmp" : m_dir.Path();
    mkdir(IpcDir().c_str(), 0700);
    mkdir(AudioDir().c_str(), 0700);
}

CHostHarness::~CHostHarness()
{
    m_pages.clear();
    m_phone.Kill();
    m_daemon.Kill();
}

std::string CHostHarness::ConfigText(const std::vector<Channel>& channels)
{
    std::string str = "[network]\nup = 1\nip = 127.0.0.1\n\n[multicast]\n";
    for (size_t i = 0; i < channels.size(); ++i) {
        str += "channel." + std::to_string(i) + " = " + channels[i].strEntry + "\n";
        str += "label." + std::to_string(i) + " = " + channels[i].strLabel + "\n";
    }
    return str;
}

void CHostHarness::WriteConfig(const std::string& strText)
{
    const std::string strTemp = ConfigPath() + ".new";
    {
        // The block closes the stream, and so flushes it, before the rename; without it the final
        // name could briefly hold only part of the text.
        std::ofstream out(strTemp, std::ios::trunc);
        out << strText;
    }
    std::rename(strTemp.c_str(), ConfigPath().c_str());
}

bool CHostHarness::StartDaemon(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {TOLVANED_BIN,    "--config",    ConfigPath(),
                                     "--ipc-dir",     IpcDir(),      "--library",
                                     TOLVANE_LIBRARY, "--log-level", "debug"};
    args.insert(args.end(), extra.begin(), extra.end());
    return m_daemon.Start(args, m_strDir + "/daemon.log") &&
           m_daemon.WaitForText("Service running", WAIT_START_MS);
}

bool CHostHarness::StartPhone(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {TOLVANE_PHONE_BIN, "--ipc-dir", IpcDir(), "--out-dir",
                                     AudioDir()};
    args.insert(args.end(), extra.begin(), extra.end());
    return m_phone.Start(args, m_strDir + "/phone.log", true) &&
           m_phone.WaitForText("phone: IPC id 1", WAIT_START_MS);
}

bool CHostHarness::StopAll(std::string* pWhy)
{
    bool bClean = true;
    // The phone goes first, so the daemon is not signalled until the wait for the phone is over.
    for (auto* pChild : {&m_phone, &m_daemon}) {
        int nStatus = -1;
        if (pChild->IsRunning()) {
            pChild->Signal(SIGTERM);
            pChild->Wait(WAIT_EVENT_MS, &nStatus);
        } else if (pChild->HasExited()) {
            nStatus = pChild->GetExitStatus();  // ended before: by itself, or by the test
        } else {
            continue;  // never started
        }
        // These are raw wait statuses: exit code 1 arrives as 256, and death by SIGTERM as 15,
        // which fails WIFEXITED.
        if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
            bClean = false;
            if (pWhy != nullptr)
                *pWhy += "wait status " + std::to_string(nStatus) + ":\n" + pChild->Log();
        }
    }
    return bClean;
}

CChildProcess& CHostHarness::StartPage(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {TOLVANE_PAGE_BIN};
    all.insert(all.end(), args.begin(), args.end());
    // Held by pointer so that the returned reference stays valid when a later page makes the
    // vector grow.
    m_pages.push_back(std::make_unique<CChildProcess>());
    m_pages.back()->Start(all, m_strDir + "/page" + std::to_string(m_pages.size()) + ".log");
    return *m_pages.back();
}

int CHostHarness::RunToEnd(const std::vector<std::string>& args, const std::string& strLogName,
                           int nTimeoutMs, std::string* pOutput)
{
    CChildProcess child;
    if (!child.Start(args, m_strDir + "/" + strLogName)) return -1;
    int nStatus = -1;
    const bool bEnded = child.Wait(nTimeoutMs, &nStatus);
    // Copied before the result is judged, so a run that timed out still hands over its output.
    if (pOutput != nullptr) *pOutput = child.Log();
    return bEnded ? nStatus : -1;
}
