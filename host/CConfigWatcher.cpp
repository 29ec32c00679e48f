/*
 * Reduces the inotify events of a directory to one answer: was the configuration file touched.
 * Open splits the path and stores the descriptor and name only once the watch stands, so a failed
 * call leaves the members as they were. TakeEvents then drains that descriptor and compares event
 * names with the stored one.
 */
#include "CConfigWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CConfigWatcher::~CConfigWatcher()
{
    if (m_nFd >= 0) close(m_nFd);
}

int CConfigWatcher::Open(const std::string& strPath, std::string* pError)
{
    const size_t nSlash = strPath.rfind('/');
    // "a.conf" watches ".", "/a.conf" watches "/" and "/etc/a.conf" watches "/etc".
    const std::string strDir =
        nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : strPath.substr(0, nSlash));
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    if (strName.empty()) {
        if (pError != nullptr) *pError = "not a file name: " + strPath;
        return -1;
    }
    const int nFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (nFd < 0) {
        if (pError != nullptr) *pError = std::string("inotify: ") + std::strerror(errno);
        return -1;
    }
    if (inotify_add_watch(nFd, strDir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        if (pError != nullptr) *pError = "cannot watch " + strDir + ": " + std::strerror(errno);
        // Closed after the message is built, because close may change errno.
        close(nFd);
        return -1;
    }
    m_nFd = nFd;
    m_strName = strName;
    return 0;
}

bool CConfigWatcher::TakeEvents()
{
    if (m_nFd < 0) return false;
    bool bOurs = false;
    alignas(struct inotify_event) char aBuffer[4096];
    for (;;) {
        const ssize_t nRead = read(m_nFd, aBuffer, sizeof(aBuffer));
        // With IN_NONBLOCK an empty queue gives -1 here, which ends the loop instead of blocking.
        if (nRead <= 0) break;
        for (ssize_t nPos = 0;
             nPos + static_cast<ssize_t>(sizeof(struct inotify_event)) <= nRead;) {
            const struct inotify_event* pEvent =
                reinterpret_cast<const struct inotify_event*>(aBuffer + nPos);
            // len includes the null padding after the name: "a.conf" has 6 characters and arrives
            // with len 16.
            if (pEvent->len > 0 &&
                std::strncmp(pEvent->name, m_strName.c_str(), pEvent->len) == 0 &&
                m_strName.size() < pEvent->len) {
                bOurs = true;
            }
            // An overflow event carries no name, so the test above cannot match it.
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0) bOurs = true;  // events were lost: look anyway
            nPos += static_cast<ssize_t>(sizeof(struct inotify_event)) + pEvent->len;
        }
    }
    return bOurs;
}
