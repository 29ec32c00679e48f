// Internal to libipc: directory checks, socket names and the send path.
#include "CIpcSocketDir.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "zulog.h"

namespace {

// "<digits>.sock" with a value in 1..INT_MAX; -1 otherwise.
int ParseSockName(const char* pszName)
{
    const char* p = pszName;
    long lId = 0;
    if (*p < '1' || *p > '9') {
        return -1;
    }
    for (; *p >= '0' && *p <= '9'; ++p) {
        lId = lId * 10 + (*p - '0');
        if (lId > 0x7fffffffL) {
            return -1;
        }
    }
    return strcmp(p, ".sock") == 0 ? static_cast<int>(lId) : -1;
}

}  // namespace

std::string CIpcSocketDir::DefaultDir()
{
    const char* pszRuntime = getenv("XDG_RUNTIME_DIR");
    if (pszRuntime != nullptr && pszRuntime[0] == '/') {
        return std::string(pszRuntime) + "/tolvane";
    }
    // Only root can make a name in /run, so no other user can take it first, as anyone can in
    // /tmp.
    struct stat stInfo;
    if (geteuid() == 0 && stat("/run", &stInfo) == 0 && S_ISDIR(stInfo.st_mode)) {
        return "/run/tolvane";
    }
    return "/tmp/tolvane-" + std::to_string(geteuid());
}

int CIpcSocketDir::Prepare(const std::string& strDir)
{
    if (strDir.empty()) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", __func__, __LINE__);
        return -1;
    }
    if (mkdir(strDir.c_str(), 0700) == 0) {
        // Ours and new: its mode must not depend on the process's umask.
        chmod(strDir.c_str(), 0700);
    } else if (errno != EEXIST) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot make IPC directory %s: %s", __func__, __LINE__,
                   strDir.c_str(), strerror(errno));
        return -1;
    }
    // lstat: a link planted in place of the directory (as in /tmp) is refused, not followed.
    struct stat stInfo;
    if (lstat(strDir.c_str(), &stInfo) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot inspect IPC directory %s: %s", __func__, __LINE__,
                   strDir.c_str(), strerror(errno));
        return -1;
    }
    if (!S_ISDIR(stInfo.st_mode) || stInfo.st_uid != geteuid() ||
        (stInfo.st_mode & 07777) != 0700) {
        zu_log_err(TOLVANE_LOG_PREFIX
                   "Refused IPC directory %s: must be a directory owned by uid %d with mode 0700 "
                   "(is %s, uid %d, mode %04o)",
                   __func__, __LINE__, strDir.c_str(), static_cast<int>(geteuid()),
                   S_ISDIR(stInfo.st_mode) ? "a directory" : "not a directory",
                   static_cast<int>(stInfo.st_uid), static_cast<unsigned>(stInfo.st_mode & 07777));
        return -1;
    }
    sockaddr_un stAddr;
    if (!Address(strDir, 0x7fffffff, stAddr)) {
        zu_log_err(TOLVANE_LOG_PREFIX "IPC directory name too long: %s", __func__, __LINE__,
                   strDir.c_str());
        return -1;
    }
    return 0;
}

bool CIpcSocketDir::Address(const std::string& strDir, int nId, sockaddr_un& stAddr)
{
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sun_family = AF_UNIX;
    int n = snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s/%d.sock", strDir.c_str(), nId);
    return n > 0 && static_cast<size_t>(n) < sizeof(stAddr.sun_path);
}

std::vector<int> CIpcSocketDir::ListIds(const std::string& strDir)
{
    std::vector<int> vIds;
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot read IPC directory %s: %s", __func__, __LINE__,
                   strDir.c_str(), strerror(errno));
        return vIds;
    }
    // readdir gives NULL both at the end and on an error; only errno tells them apart. A list
    // cut short by an error would silently leave receivers out of a broadcast.
    errno = 0;
    for (struct dirent* pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
        int nId = ParseSockName(pEnt->d_name);
        if (nId > 0) {
            vIds.push_back(nId);
        }
        errno = 0;
    }
    if (errno != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot read IPC directory %s to its end: %s", __func__,
                   __LINE__, strDir.c_str(), strerror(errno));
    }
    closedir(pDir);
    std::sort(vIds.begin(), vIds.end());
    return vIds;
}

int CIpcSocketDir::SendTo(int nFd, const std::string& strDir, int nId,
                          const std::vector<unsigned char>& vRecord, bool bUnlinkStale)
{
    sockaddr_un stAddr;
    if (!Address(strDir, nId, stAddr)) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", __func__, __LINE__);
        return -1;
    }
    struct stat stBefore;
    bool bHaveBefore = bUnlinkStale && lstat(stAddr.sun_path, &stBefore) == 0;
    for (;;) {
        ssize_t n = sendto(nFd, vRecord.data(), vRecord.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&stAddr), sizeof(stAddr));
        if (n >= 0) {
            return 0;
        }
        int nErr = errno;
        if (nErr == EINTR) {
            continue;
        }
        if (nErr == EAGAIN || nErr == EWOULDBLOCK) {
            // The receiver's queue is full. Waiting for it to drain would stall the sender,
            // which may be a thread that other work waits for (the receiver's listen loop sends
            // its reports holding its resource lock): the record is not sent, errno says why,
            // and the caller, who knows what the record was, decides what to log.
            errno = EAGAIN;
            return -1;
        }
        if (nErr == ENOENT) {
            return -1;  // nobody has this id
        }
        if (nErr == ECONNREFUSED) {
            // Left behind by a process that ended without unregistering. Unlink only the very
            // socket we found, not one that its owner has just made anew.
            struct stat stNow;
            if (bHaveBefore && lstat(stAddr.sun_path, &stNow) == 0 && S_ISSOCK(stNow.st_mode) &&
                stNow.st_ino == stBefore.st_ino && stNow.st_dev == stBefore.st_dev) {
                unlink(stAddr.sun_path);
            }
            return -1;
        }
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot send to IPC id %d: %s", __func__, __LINE__, nId,
                   strerror(nErr));
        return -1;
    }
}
