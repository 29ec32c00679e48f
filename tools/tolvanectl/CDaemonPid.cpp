/*
 * Reads a number from the pid file and returns it only after IsTolvanedOf has matched the process
 * against /proc, first by owner, then by the executable's base name. A process that cannot be
 * looked up counts as no match.
 */
#include "CDaemonPid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

bool CDaemonPid::IsTolvanedOf(pid_t nPid, uid_t nUid)
{
    const std::string strProc = "/proc/" + std::to_string(nPid);
    struct stat st;
    if (stat(strProc.c_str(), &st) != 0 || st.st_uid != nUid) return false;
    char szExe[4096];
    // readlink adds no terminating zero, so the string is built from nLen.
    const ssize_t nLen = readlink((strProc + "/exe").c_str(), szExe, sizeof(szExe) - 1);
    if (nLen <= 0) return false;
    std::string strExe(szExe, static_cast<size_t>(nLen));
    const std::string strDeleted = " (deleted)";
    if (strExe.size() > strDeleted.size() &&
        strExe.compare(strExe.size() - strDeleted.size(), strDeleted.size(), strDeleted) == 0) {
        strExe.resize(strExe.size() - strDeleted.size());
    }
    const size_t nSlash = strExe.rfind('/');
    return strExe.substr(nSlash == std::string::npos ? 0 : nSlash + 1) == "tolvaned";
}

pid_t CDaemonPid::Find(const std::string& strPidFile, std::string* pError)
{
    std::ifstream oIn(strPidFile);
    long nPid = 0;
    if (!oIn) {
        *pError = "tolvaned is not running (no pid file " + strPidFile + ")";
        return -1;
    }
    // Checked before the cast, and above 1 because kill takes 0 and negative numbers as groups of
    // processes.
    if (!(oIn >> nPid) || nPid <= 1 || nPid > 4194304) {
        *pError = "no daemon pid in " + strPidFile;
        return -1;
    }
    if (!IsTolvanedOf(static_cast<pid_t>(nPid), getuid())) {
        *pError = "process " + std::to_string(nPid) + " of " + strPidFile +
                  " is not a tolvaned of this user (a stale pid file?)";
        return -1;
    }
    return static_cast<pid_t>(nPid);
}
