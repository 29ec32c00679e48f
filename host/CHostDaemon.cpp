#include "CHostDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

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

sigset_t DaemonSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

CHostDaemon::CHostDaemon(const HostOptions& options)
    : m_options(options), m_config(options.strConfig) {}

CHostDaemon::~CHostDaemon() {
    if (m_nSignalFd >= 0) close(m_nSignalFd);
    if (m_nStartFd >= 0) close(m_nStartFd);
}

std::string CHostDaemon::PidFilePath(const HostOptions& options, const std::string& strIpcDir) {
    return options.strPidFile.empty() ? strIpcDir + "/tolvaned.pid" : options.strPidFile;
}

int CHostDaemon::Main() {
    if (SetUp() != 0) {
        if (m_bRegistered) ipc_unregister();
        if (!m_strPidFile.empty()) unlink(m_strPidFile.c_str());
        return 1;
    }
    Serve();
    return m_nRunResult < 0 ? 1 : 0;
}

int CHostDaemon::SetUp() {
    // Blocked before any thread exists, so that only the signalfd receives them.
    const sigset_t signals = DaemonSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    m_nSignalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    m_nStartFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nSignalFd < 0 || m_nStartFd < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot make the signal or event descriptor: %s", __func__,
                   __LINE__, std::strerror(errno));
        return -1;
    }

    std::string strError;
    if (m_config.LoadInitial(&strError) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot load the configuration: %s", __func__, __LINE__,
                   strError.c_str());
        return -1;
    }
    if (ipc_set_dir(m_options.strIpcDir.empty() ? nullptr : m_options.strIpcDir.c_str()) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot use the IPC directory %s", __func__, __LINE__,
                   m_options.strIpcDir.empty() ? "(default)" : m_options.strIpcDir.c_str());
        return -1;
    }
    const std::string strLibrary =
        m_options.strLibrary.empty() ? CTolvaneLibrary::DefaultPath() : m_options.strLibrary;
    if (m_library.Load(strLibrary, &strError) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot load %s: %s", __func__, __LINE__, strLibrary.c_str(),
                   strError.c_str());
        return -1;
    }
    // The library's own id: the first one this process registers is the sender of its reports.
    if (ipc_register(IPC_ID_SELF, m_library.Entry().pIpcHandle, nullptr) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot register IPC id %d (is another tolvaned running?)",
                   __func__, __LINE__, IPC_ID_SELF);
        return -1;
    }
    m_bRegistered = true;

    m_strPidFile = PidFilePath(m_options, ipc_get_dir());
    {
        std::ofstream pid(m_strPidFile, std::ios::trunc);
        pid << getpid() << "\n";
        if (!pid) {
            zu_log_warn(TOLVANE_LOG_PREFIX
                        "Cannot write the pid file %s; --reload will not find this daemon",
                        __func__, __LINE__, m_strPidFile.c_str());
        }
    }
    if (m_options.bWatch && m_watcher.Open(m_config.GetPath(), &strError) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX
                    "Not watching the configuration file (%s); SIGHUP still reloads",
                    __func__, __LINE__, strError.c_str());
    }
    if (m_netWatcher.Open(&strError) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Not watching the network (%s)", __func__, __LINE__,
                    strError.c_str());
    }
    zu_log_info(TOLVANE_LOG_PREFIX "tolvaned %d: configuration %s, IPC directory %s, library %s",
                __func__, __LINE__, static_cast<int>(getpid()), m_config.GetPath().c_str(),
                ipc_get_dir(), strLibrary.c_str());
    m_service = std::thread(&CHostDaemon::ServiceThread, this);
    return 0;
}

void CHostDaemon::ServiceThread() {
    const TolvaneEntryPoints& entry = m_library.Entry();
    entry.pShowVersion();
    const int nResult = entry.pRun();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bRunReturned = true;
    m_nRunResult = nResult;
    m_cond.notify_all();
    const uint64_t nOne = 1;
    ssize_t nIgnored = write(m_nStartFd, &nOne, sizeof(nOne));
    (void)nIgnored;
    if (nResult < 0) return;
    while (!m_bStopService) {
        // The heartbeat only queues a message: calling it with our lock held cannot wait on
        // anything that waits on us.
        m_cond.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_bStopService; });
        if (!m_bStopService) entry.pHeartBeat();
    }
}

bool CHostDaemon::WaitStarted(int nMillis) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(nMillis),
                           [this] { return m_bRunReturned; });
}

void CHostDaemon::Serve() {
    int nSettle = -1;  // ms until a noticed change is read; -1 when none is pending
    for (;;) {
        struct pollfd fds[4] = {{m_nSignalFd, POLLIN, 0},
                                {m_nStartFd, POLLIN, 0},
                                {m_watcher.GetFd(), POLLIN, 0},
                                {m_netWatcher.GetFd(), POLLIN, 0}};
        const int nReady = poll(fds, 4, nSettle);
        if (nReady < 0 && errno != EINTR) {
            zu_log_err(TOLVANE_LOG_PREFIX "poll failed: %s", __func__, __LINE__,
                       std::strerror(errno));
            Stop();
            return;
        }
        if (nReady == 0 && nSettle >= 0) {
            nSettle = -1;
            m_config.Reload("the file changed");
            continue;
        }
        if (fds[0].revents != 0) {
            struct signalfd_siginfo info;
            if (read(m_nSignalFd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info)))
                continue;
            if (info.ssi_signo == SIGHUP) {
                m_config.Reload("SIGHUP");
                continue;
            }
            zu_log_info(TOLVANE_LOG_PREFIX "Stopping on signal %d", __func__, __LINE__,
                        static_cast<int>(info.ssi_signo));
            Stop();
            return;
        }
        if (fds[1].revents != 0) {
            uint64_t nCount;
            ssize_t nIgnored = read(m_nStartFd, &nCount, sizeof(nCount));
            (void)nIgnored;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_nRunResult < 0) {
                zu_log_err(TOLVANE_LOG_PREFIX "The library did not start", __func__, __LINE__);
            } else {
                zu_log_info(TOLVANE_LOG_PREFIX "Service running", __func__, __LINE__);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bRunReturned && m_nRunResult < 0) {
                Stop();
                return;
            }
        }
        if (fds[2].revents != 0 && m_watcher.TakeEvents()) nSettle = RELOAD_SETTLE_MS;
        if (fds[3].revents != 0 && m_netWatcher.TakeEvents()) CNetworkWatcher::Announce();
    }
}

void CHostDaemon::Stop() {
    if (!WaitStarted(START_WAIT_MS)) {
        // TolvaneRun waits for a valid network for ever and cannot be interrupted; TolvaneStop
        // would release the service under it. Nothing runs yet but that wait: leave without it.
        zu_log_warn(TOLVANE_LOG_PREFIX
                    "Stopped before the network was valid (section 29, keys 5 and 21)",
                    __func__, __LINE__);
        ipc_unregister();
        if (!m_strPidFile.empty()) unlink(m_strPidFile.c_str());
        std::fflush(nullptr);
        _exit(0);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopService = true;
        m_cond.notify_all();
    }
    m_service.join();
    if (m_nRunResult >= 0) m_library.Entry().pStop();  // also leaves the IPC service
    ipc_unregister();
    m_bRegistered = false;
    if (!m_strPidFile.empty()) unlink(m_strPidFile.c_str());
    zu_log_info(TOLVANE_LOG_PREFIX "Stopped", __func__, __LINE__);
}

int CHostDaemon::SendReload(const HostOptions& options) {
    if (ipc_set_dir(options.strIpcDir.empty() ? nullptr : options.strIpcDir.c_str()) != 0 &&
        options.strPidFile.empty()) {
        std::fprintf(stderr, "tolvaned: cannot use the IPC directory\n");
        return 1;
    }
    const std::string strPidFile = PidFilePath(options, ipc_get_dir());
    std::ifstream in(strPidFile);
    long nPid = 0;
    if (!(in >> nPid) || nPid <= 1) {
        std::fprintf(stderr, "tolvaned: no daemon pid in %s\n", strPidFile.c_str());
        return 1;
    }
    // Only a tolvaned process is signalled: a pid file left by a dead daemon may name another
    // program by now.
    std::ifstream comm("/proc/" + std::to_string(nPid) + "/comm");
    std::string strName;
    if (!std::getline(comm, strName) || strName != "tolvaned") {
        std::fprintf(stderr, "tolvaned: process %ld of %s is not a running tolvaned\n", nPid,
                     strPidFile.c_str());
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
