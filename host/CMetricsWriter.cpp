/*
 * Keeps a metrics file current from a background thread. Start registers the IPC client and stores
 * the path and interval before creating the thread; Run then loops over query, format,
 * WriteAtomically and a timed wait. The mutex and condition variable serve only the stop flag, so
 * Stop cuts the wait short but has to sit out a query or write already under way.
 */
#include "CMetricsWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "zulog.h"

namespace {

// How long one query may take: well inside the shortest interval.
const int kQueryTimeoutMs = 1000;

}  // namespace

int CMetricsWriter::Start(const std::string& strPath, int nIntervalMs, std::string* pError)
{
    if (m_oClient.Register(kIpcId, kIpcId, pError) != 0) return -1;
    m_strPath = strPath;
    m_nIntervalMs = nIntervalMs;
    // No lock is needed because the reading thread does not exist yet. A flag left true by an
    // earlier Stop would end the new thread after one round.
    m_bStop = false;
    m_oThread = std::thread(&CMetricsWriter::Run, this);
    return 0;
}

void CMetricsWriter::Stop()
{
    {
        // Setting the flag under the mutex keeps the notification from falling between Run's test
        // of it and its sleep, which would delay Stop by up to a whole interval.
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_bStop = true;
        m_oCond.notify_all();
    }
    // The lock is released by now: Run must take the mutex again to leave its wait, so joining
    // while holding it would deadlock.
    if (m_oThread.joinable()) m_oThread.join();
}

int CMetricsWriter::WriteAtomically(const std::string& strPath, const std::string& strText,
                                    std::string* pError)
{
    // A name node_exporter's collector skips (it reads *.prom only), in the same directory so
    // that the rename stays within one file system.
    const size_t nSlash = strPath.rfind('/');
    // With pid 42, "/run/a.prom" gives "/run/.a.prom.42.tmp". For "/a.prom" the directory part is
    // empty and the slash added below makes it "/.a.prom.42.tmp".
    const std::string strDir = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash);
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    const std::string strTemp =
        strDir + "/." + strName + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    // A leftover from an earlier process with the same pid would make the O_EXCL open fail.
    unlink(strTemp.c_str());
    const int nFd =
        open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (nFd < 0) {
        *pError = "cannot create " + strTemp + ": " + std::strerror(errno);
        return -1;
    }
    // Figures, no secret, for a collector running as another user: whatever the umask (the
    // packaged unit's is 0077).
    fchmod(nFd, 0644);
    size_t nDone = 0;
    // write may accept only part of the text, so each pass continues at nDone. An interrupted call
    // is repeated; any other failure leaves nDone short, which the check after close detects.
    while (nDone < strText.size()) {
        const ssize_t nWritten = write(nFd, strText.data() + nDone, strText.size() - nDone);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) break;
        nDone += static_cast<size_t>(nWritten);
    }
    // Some file systems report a failed write only at close, so its error also prevents the
    // rename.
    const int nCloseErr = close(nFd) != 0 ? errno : 0;
    if (nDone != strText.size() || nCloseErr != 0) {
        *pError = "cannot write " + strTemp + ": " + std::strerror(nCloseErr ? nCloseErr : errno);
        unlink(strTemp.c_str());
        return -1;
    }
    if (rename(strTemp.c_str(), strPath.c_str()) != 0) {
        *pError = "cannot rename " + strTemp + " to " + strPath + ": " + std::strerror(errno);
        unlink(strTemp.c_str());
        return -1;
    }
    return 0;
}

void CMetricsWriter::Run()
{
    bool bFailedBefore = false;  // one line per change, not one per interval
    for (;;) {
        CStatusSnapshot oSnapshot;
        std::string strError;
        std::string strText =
            "# HELP tolvane_up Whether the receiver answered the last query.\n"
            "# TYPE tolvane_up gauge\n";
        const bool bAnswered = m_oClient.Query(&oSnapshot, kQueryTimeoutMs, &strError) == 0;
        if (bAnswered) {
            strText += "tolvane_up 1\n" + oSnapshot.Prometheus();
        } else {
            strText += "tolvane_up 0\n";
            if (!bFailedBefore) {
                zu_log_warn(TOLVANE_LOG_PREFIX "No status for the metrics file: %s", __func__,
                            __LINE__, strError.c_str());
            }
        }
        bFailedBefore = !bAnswered;
        // A failure here does not end the thread; the next round tries again.
        if (WriteAtomically(m_strPath, strText, &strError) != 0) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Metrics not written: %s", __func__, __LINE__,
                        strError.c_str());
        }
        std::unique_lock<std::mutex> oLock(m_oMutex);
        // The flag is tested before sleeping, so a Stop made during the query is seen at once, and
        // a spurious wake-up does not shorten the wait. The interval runs from the end of one
        // round to the start of the next.
        if (m_oCond.wait_for(oLock, std::chrono::milliseconds(m_nIntervalMs),
                             [this] { return m_bStop; })) {
            return;
        }
    }
}
