#include "CHostDaemon.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "ipc_host.h"
#include "zulog.h"
#include "zulog_host.h"

namespace {

// Quiet time after a change of the file before it is read, so that an editor's burst of
// events gives one reload.
const int RELOAD_SETTLE_MS = 150;
// TolvaneRun returns within about two seconds once the network is valid (a poll of the network
// gate, then its one-second pause); a stop waits this long for it.
const int START_WAIT_MS = 3000;

sigset_t DaemonSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Why ipc_set_dir refused strDir, for the operator: who owns it, or what else is wrong.
std::string DescribeIpcDir(const std::string& strDir)
{
    struct stat stInfo;
    if (lstat(strDir.c_str(), &stInfo) != 0) {
        return std::string("cannot make it: ") + std::strerror(errno);
    }
    if (S_ISLNK(stInfo.st_mode)) return "it is a symbolic link, not a directory";
    if (!S_ISDIR(stInfo.st_mode)) return "it is not a directory";
    if (stInfo.st_uid != geteuid()) {
        const struct passwd* pOwner = getpwuid(stInfo.st_uid);
        return "it belongs to uid " + std::to_string(stInfo.st_uid) +
               (pOwner != nullptr ? std::string(" (") + pOwner->pw_name + ")" : std::string()) +
               ", not to this user (uid " + std::to_string(geteuid()) + ")";
    }
    if ((stInfo.st_mode & 07777) != 0700) {
        char szMode[8];
        std::snprintf(szMode, sizeof(szMode), "%04o",
                      static_cast<unsigned>(stInfo.st_mode & 07777));
        return std::string("its mode is ") + szMode + ", not 0700";
    }
    return "see the line above";
}

// Why ipc_register failed, from its errno.
std::string DescribeRegisterFailure(int nErr, const std::string& strDir)
{
    const std::string strId = "IPC id " + std::to_string(IPC_ID_SELF);
    switch (nErr) {
        case EADDRINUSE:
            return strId + " is taken: another process serves " + strDir + "/" +
                   std::to_string(IPC_ID_SELF) + ".sock (another tolvaned?)";
        case EAGAIN:
            return "cannot create the IPC delivery thread of " + strId + ": " +
                   std::strerror(nErr) + " (a limit on processes or memory)";
        case ENOMEM: return "out of memory while registering " + strId;
        default: return "cannot register " + strId + ": " + std::strerror(nErr);
    }
}

}  // namespace

CHostDaemon::CHostDaemon(const HostOptions& stOptions)
    : m_stOptions(stOptions), m_oConfig(stOptions.strConfig)
{
}

CHostDaemon::~CHostDaemon()
{
    if (m_nSignalFd >= 0) close(m_nSignalFd);
    if (m_nStartFd >= 0) close(m_nStartFd);
    if (m_nStopFd >= 0) close(m_nStopFd);
}

std::string CHostDaemon::PidFilePath(const HostOptions& stOptions, const std::string& strIpcDir)
{
    return stOptions.strPidFile.empty() ? strIpcDir + "/tolvaned.pid" : stOptions.strPidFile;
}

int CHostDaemon::Main()
{
    std::string strCause;
    int nSetUp = -1;
    try {
        nSetUp = SetUp(&strCause);
    } catch (const std::system_error& e) {
        // std::thread: the service thread could not be made (a limit on processes or memory).
        strCause = std::string("cannot create the service thread: ") + e.what();
    } catch (const std::exception& e) {
        strCause = std::string("out of memory while starting (") + e.what() + ")";
    }
    if (nSetUp != 0) return FailStart(strCause);
    try {
        const int nServe = Serve();
        bool bRunFailed;
        {
            std::lock_guard<std::mutex> oLock(m_oMutex);
            bRunFailed = m_bRunReturned && m_nRunResult < 0;
        }
        // Also after a stop signal that came while TolvaneRun was failing (Stop has then
        // cleaned up already).
        if (nServe != 0 || bRunFailed) {
            if (m_oService.joinable()) m_oService.join();  // it has returned: TolvaneRun failed
            return FailStart(
                "the library's TolvaneRun failed: it could not create its worker threads (a "
                "limit on processes or memory; see the library's line above)");
        }
    } catch (const std::exception& e) {
        zu_log_err(TOLVANE_LOG_PREFIX "Stopping after an unexpected failure: %s", __func__,
                   __LINE__, e.what());
        Stop();
        return 1;
    }
    return m_nRunResult < 0 ? 1 : 0;
}

int CHostDaemon::FailStart(const std::string& strCause)
{
    zu_log_err(TOLVANE_LOG_PREFIX "Not started: %s", __func__, __LINE__, strCause.c_str());
    if (m_bRegistered) {
        ipc_unregister();
        m_bRegistered = false;
    }
    m_oPidFile.Remove();
    std::fflush(nullptr);
    // After a failed TolvaneRun the library's MsgHandle thread may be running (it is not
    // stopped when only the second worker could not be made); TolvaneStop would take a second
    // and more. Nothing of ours is left to clean up: end the process under it.
    if (m_bRunReturned) _exit(1);
    return 1;
}

int CHostDaemon::UseIpcDir(std::string* pCause)
{
    std::string strDir = m_stOptions.strIpcDir;
    if (strDir.empty()) {
        char szDefault[512];
        if (ipc_default_dir(szDefault, sizeof(szDefault)) != 0) {
            *pCause = "the default IPC directory name is too long; choose one with --ipc-dir DIR";
            return -1;
        }
        strDir = szDefault;
    }
    if (ipc_set_dir(strDir.c_str()) == 0) return 0;
    *pCause = "cannot use the IPC directory " + strDir + ": " + DescribeIpcDir(strDir) +
              "; choose another with --ipc-dir DIR";
    return -1;
}

int CHostDaemon::SetUp(std::string* pCause)
{
    // Blocked before any thread exists, so that only the signalfd receives them.
    const sigset_t stSignals = DaemonSignals();
    pthread_sigmask(SIG_BLOCK, &stSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    m_nSignalFd = signalfd(-1, &stSignals, SFD_CLOEXEC);
    m_nStartFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_nStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nSignalFd < 0 || m_nStartFd < 0 || m_nStopFd < 0) {
        *pCause =
            std::string("cannot make the signal or event descriptor: ") + std::strerror(errno);
        return -1;
    }

    std::string strError;
    if (m_oConfig.LoadInitial(&strError) != 0) {
        *pCause = "cannot load the configuration: " + strError;
        return -1;
    }
    if (UseIpcDir(pCause) != 0) return -1;
    const std::string strLibrary =
        m_stOptions.strLibrary.empty() ? CTolvaneLibrary::DefaultPath() : m_stOptions.strLibrary;
    if (m_oLibrary.Load(strLibrary, &strError) != 0) {
        *pCause = "cannot load " + strLibrary + ": " + strError;
        return -1;
    }
    // The library's own id: the first one this process registers is the sender of its reports.
    if (ipc_register(IPC_ID_SELF, m_oLibrary.Entry().pIpcHandle, nullptr) != 0) {
        *pCause = DescribeRegisterFailure(errno, ipc_get_dir());
        return -1;
    }
    m_bRegistered = true;
    if (!m_stOptions.strMetricsFile.empty() &&
        m_oMetrics.Start(m_stOptions.strMetricsFile, m_stOptions.nMetricsIntervalMs, &strError) !=
            0) {
        *pCause = "cannot write metrics: " + strError;
        return -1;
    }

    m_strPidFile = PidFilePath(m_stOptions, ipc_get_dir());
    if (m_oPidFile.Write(m_strPidFile, getpid(), &strError) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX
                    "Cannot write the pid file %s (%s); --reload will not find this daemon",
                    __func__, __LINE__, m_strPidFile.c_str(), strError.c_str());
    }
    if (m_stOptions.bWatch && m_oWatcher.Open(m_oConfig.GetPath(), &strError) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX
                    "Not watching the configuration file (%s); SIGHUP still reloads",
                    __func__, __LINE__, strError.c_str());
    }
    if (m_oNetWatcher.Open(&strError) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Not watching the network (%s)", __func__, __LINE__,
                    strError.c_str());
    }
    zu_log_info(TOLVANE_LOG_PREFIX "tolvaned %d: configuration %s, IPC directory %s, library %s",
                __func__, __LINE__, static_cast<int>(getpid()), m_oConfig.GetPath().c_str(),
                ipc_get_dir(), strLibrary.c_str());
    m_oService = std::thread(&CHostDaemon::ServiceThread, this);
    return 0;
}

void CHostDaemon::ServiceThread()
{
    const TolvaneEntryPoints& stEntry = m_oLibrary.Entry();
    stEntry.pShowVersion();
    const int nResult = stEntry.pRun();
    std::unique_lock<std::mutex> oLock(m_oMutex);
    m_bRunReturned = true;
    m_nRunResult = nResult;
    m_oCond.notify_all();
    const uint64_t nOne = 1;
    ssize_t nIgnored = write(m_nStartFd, &nOne, sizeof(nOne));
    (void)nIgnored;
    if (nResult < 0) return;
    const bool bStopAlready = m_bStopService;
    oLock.unlock();
    if (bStopAlready) return;
    // 200 ms after each heartbeat, the next, until Stop writes the stop descriptor (it stays
    // readable from then on). A poll that fails for another reason than a signal pauses as
    // long, so that the pace holds.
    struct pollfd stStop = {m_nStopFd, POLLIN, 0};
    for (;;) {
        const int nReady = poll(&stStop, 1, 200);
        if (nReady > 0) return;
        if (nReady < 0 && errno != EINTR) usleep(200000);
        stEntry.pHeartBeat();
    }
}

bool CHostDaemon::WaitStarted(int nMillis)
{
    std::unique_lock<std::mutex> oLock(m_oMutex);
    return m_oCond.wait_for(oLock, std::chrono::milliseconds(nMillis),
                            [this] { return m_bRunReturned; });
}

int CHostDaemon::Serve()
{
    int nSettle = -1;  // ms until a noticed change is read; -1 when none is pending
    for (;;) {
        struct pollfd astFds[4] = {{m_nSignalFd, POLLIN, 0},
                                   {m_nStartFd, POLLIN, 0},
                                   {m_oWatcher.GetFd(), POLLIN, 0},
                                   {m_oNetWatcher.GetFd(), POLLIN, 0}};
        const int nReady = poll(astFds, 4, nSettle);
        if (nReady < 0 && errno != EINTR) {
            zu_log_err(TOLVANE_LOG_PREFIX "poll failed: %s", __func__, __LINE__,
                       std::strerror(errno));
            Stop();
            return 0;
        }
        if (nReady == 0 && nSettle >= 0) {
            nSettle = -1;
            m_oConfig.Reload("the file changed");
            continue;
        }
        if (astFds[0].revents != 0) {
            struct signalfd_siginfo stSigInfo;
            if (read(m_nSignalFd, &stSigInfo, sizeof(stSigInfo)) !=
                static_cast<ssize_t>(sizeof(stSigInfo)))
                continue;
            if (stSigInfo.ssi_signo == SIGHUP) {
                m_oConfig.Reload("SIGHUP");
                continue;
            }
            zu_log_info(TOLVANE_LOG_PREFIX "Stopping on signal %d", __func__, __LINE__,
                        static_cast<int>(stSigInfo.ssi_signo));
            Stop();
            return 0;
        }
        if (astFds[1].revents != 0) {
            uint64_t nCount;
            ssize_t nIgnored = read(m_nStartFd, &nCount, sizeof(nCount));
            (void)nIgnored;
            bool bFailed;
            {
                std::lock_guard<std::mutex> oLock(m_oMutex);
                bFailed = m_nRunResult < 0;
            }
            // Not under m_oMutex: Stop and the failed start's clean-up take it themselves.
            if (bFailed) return -1;
            zu_log_info(TOLVANE_LOG_PREFIX "Service running", __func__, __LINE__);
        }
        if (astFds[2].revents != 0 && m_oWatcher.TakeEvents()) nSettle = RELOAD_SETTLE_MS;
        if (astFds[3].revents != 0 && m_oNetWatcher.TakeEvents()) CNetworkWatcher::Announce();
    }
}

void CHostDaemon::Stop()
{
    if (!WaitStarted(START_WAIT_MS)) {
        // TolvaneRun waits for a valid network for ever and cannot be interrupted; TolvaneStop
        // would release the service under it. Nothing runs yet but that wait: leave without it.
        zu_log_warn(TOLVANE_LOG_PREFIX
                    "Stopped before the network was valid (section 29, keys 5 and 21)",
                    __func__, __LINE__);
        ipc_unregister();
        m_oPidFile.Remove();
        std::fflush(nullptr);
        _exit(0);
    }
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_bStopService = true;
        m_oCond.notify_all();
    }
    const uint64_t nOne = 1;
    ssize_t nIgnored = write(m_nStopFd, &nOne, sizeof(nOne));
    (void)nIgnored;
    m_oService.join();
    // Before the library stops: its last answer is not waited for in vain.
    m_oMetrics.Stop();
    if (m_nRunResult >= 0) m_oLibrary.Entry().pStop();  // also leaves the IPC service
    ipc_unregister();
    m_bRegistered = false;
    m_oPidFile.Remove();
    zu_log_info(TOLVANE_LOG_PREFIX "Stopped", __func__, __LINE__);
}

bool CHostDaemon::IsOurDaemon(pid_t nPid)
{
    const std::string strProc = "/proc/" + std::to_string(nPid);
    struct stat stProc;
    if (stat(strProc.c_str(), &stProc) != 0) return false;
    // Root reloads the service's daemon, which runs as its own user; anyone else only their own.
    if (geteuid() != 0 && stProc.st_uid != geteuid()) return false;
    // The same program as this one: the same file, or, once a package upgrade has replaced it,
    // the file that used to be at this program's path.
    struct stat stTheirs;
    struct stat stOurs;
    if (stat((strProc + "/exe").c_str(), &stTheirs) == 0 && stat("/proc/self/exe", &stOurs) == 0 &&
        stTheirs.st_dev == stOurs.st_dev && stTheirs.st_ino == stOurs.st_ino) {
        return true;
    }
    char szTheirs[PATH_MAX];
    char szOurs[PATH_MAX];
    const ssize_t nTheirs = readlink((strProc + "/exe").c_str(), szTheirs, sizeof(szTheirs) - 1);
    const ssize_t nOurs = readlink("/proc/self/exe", szOurs, sizeof(szOurs) - 1);
    if (nTheirs <= 0 || nOurs <= 0) return false;
    const std::string strDeleted = std::string(szOurs, static_cast<size_t>(nOurs)) + " (deleted)";
    return std::string(szTheirs, static_cast<size_t>(nTheirs)) == strDeleted;
}

int CHostDaemon::SendReload(const HostOptions& stOptions)
{
    if (ipc_set_dir(stOptions.strIpcDir.empty() ? nullptr : stOptions.strIpcDir.c_str()) != 0 &&
        stOptions.strPidFile.empty()) {
        std::fprintf(stderr, "tolvaned: cannot use the IPC directory\n");
        return 1;
    }
    const std::string strPidFile = PidFilePath(stOptions, ipc_get_dir());
    std::ifstream oIn(strPidFile);
    long nPid = 0;
    if (!(oIn >> nPid) || nPid <= 1) {
        std::fprintf(stderr, "tolvaned: no daemon pid in %s\n", strPidFile.c_str());
        return 1;
    }
    // Only a tolvaned of this user is signalled: a pid file left by a dead daemon may name
    // another program by now, or another user's process.
    if (!IsOurDaemon(static_cast<pid_t>(nPid))) {
        std::fprintf(stderr, "tolvaned: process %ld of %s is not a running tolvaned of this user\n",
                     nPid, strPidFile.c_str());
        return 1;
    }
    if (kill(static_cast<pid_t>(nPid), SIGHUP) != 0) {
        std::fprintf(stderr, "tolvaned: cannot signal process %ld: %s\n", nPid,
                     std::strerror(errno));
        return 1;
    }
    std::printf("tolvaned: asked process %ld to reload its configuration\n", nPid);
    return 0;
}
