// tolvanectl: the receiver's status and control from the command line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "CCtlOptions.h"
#include "CDaemonPid.h"
#include "CStatusClient.h"
#include "CStatusSnapshot.h"
#include "ipc_host.h"

namespace {

// IPC ids tolvanectl takes, the first free one: several may run at once (a --watch beside a
// status), and none of them collides with the phone (1), the configuration service (3), the
// receiver (4) or the daemon's metrics (5).
const int kFirstCtlId = 64;
const int kLastCtlId = 95;

volatile sig_atomic_t g_bStop = 0;

void OnStopSignal(int)
{
    g_bStop = 1;
}

int Fail(const std::string& strWhy)
{
    std::fprintf(stderr, "tolvanectl: %s\n", strWhy.c_str());
    return 1;
}

// The IPC directory in use, after checking that it is there and this user's: the service would
// refuse another user's directory with a line of its own, less plain about what to do.
int UseIpcDir(const CtlOptions& stOpt, std::string* pDir)
{
    if (stOpt.strIpcDir.empty()) {
        char szDir[4096];
        if (ipc_default_dir(szDir, sizeof(szDir)) != 0) return Fail("no default IPC directory");
        *pDir = szDir;
    } else {
        *pDir = stOpt.strIpcDir;
    }
    struct stat st;
    if (lstat(pDir->c_str(), &st) != 0) {
        return Fail("tolvaned is not running (no IPC directory " + *pDir + ")");
    }
    if (st.st_uid != getuid()) {
        return Fail("the IPC directory " + *pDir + " belongs to uid " + std::to_string(st.st_uid) +
                    ", not to this user (uid " + std::to_string(getuid()) +
                    "): run tolvanectl as the daemon's user, or name its directory with --ipc-dir");
    }
    if (ipc_set_dir(pDir->c_str()) != 0) return Fail("cannot use the IPC directory " + *pDir);
    return 0;
}

int Reload(const CtlOptions& stOpt, const std::string& strDir)
{
    const std::string strPidFile =
        stOpt.strPidFile.empty() ? strDir + "/tolvaned.pid" : stOpt.strPidFile;
    std::string strError;
    const pid_t nPid = CDaemonPid::Find(strPidFile, &strError);
    if (nPid < 0) return Fail(strError);
    if (kill(nPid, SIGHUP) != 0) {
        return Fail("cannot signal process " + std::to_string(nPid) + ": " + std::strerror(errno));
    }
    std::printf("tolvanectl: asked tolvaned (pid %d) to reload its configuration\n",
                static_cast<int>(nPid));
    return 0;
}

int Status(const CtlOptions& stOpt, CStatusClient& oClient)
{
    struct sigaction stAction;
    std::memset(&stAction, 0, sizeof(stAction));
    stAction.sa_handler = OnStopSignal;
    sigaction(SIGINT, &stAction, nullptr);
    sigaction(SIGTERM, &stAction, nullptr);
    CStatusSnapshot oSnapshot;
    do {
        std::string strError;
        if (oClient.Query(&oSnapshot, stOpt.nTimeoutMs, &strError) != 0) return Fail(strError);
        const std::string strText = stOpt.bJson ? oSnapshot.Json() : oSnapshot.Table();
        // A terminal is cleared between two tables; a pipe gets them one after the other.
        if (stOpt.bWatch && !stOpt.bJson && isatty(STDOUT_FILENO))
            std::fputs("\033[H\033[2J", stdout);
        std::fputs(strText.c_str(), stdout);
        std::fflush(stdout);
        for (int k = 0; stOpt.bWatch && k < 10 && !g_bStop; ++k) usleep(100 * 1000);
    } while (stOpt.bWatch && !g_bStop);
    return 0;
}

int Run(int argc, char** argv)
{
    CtlOptions stOpt;
    std::string strError;
    if (CCtlOptions::Parse(argc, argv, &stOpt, &strError) != 0) {
        std::fprintf(stderr, "tolvanectl: %s\n%s", strError.c_str(), CCtlOptions::Usage());
        return 2;
    }
    if (stOpt.bHelp) {
        std::fputs(CCtlOptions::Usage(), stdout);
        return 0;
    }
    std::string strDir;
    if (UseIpcDir(stOpt, &strDir) != 0) return 1;
    if (stOpt.eCommand == CtlOptions::kReload) return Reload(stOpt, strDir);

    CStatusClient oClient;
    if (oClient.Register(kFirstCtlId, kLastCtlId, &strError) != 0) return Fail(strError);
    int nStatus = 0;
    if (stOpt.eCommand == CtlOptions::kStatus) {
        nStatus = Status(stOpt, oClient);
    } else {
        const int nMsgId = stOpt.eCommand == CtlOptions::kHangup ? MSG_HANGUP_CALL
                           : stOpt.eCommand == CtlOptions::kHold ? MSG_HOLD_CALL
                                                                 : MSG_RESUME_CALL;
        if (oClient.SendCommand(nMsgId, stOpt.nCallId, &strError) != 0) {
            nStatus = Fail(strError);
        }
    }
    ipc_unregister();
    return nStatus;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvanectl: %s\n", e.what());
    }
    return 1;
}
