/*
 * Publishes a pid under a fixed name and later withdraws it. Write remembers the path together
 * with the device and inode of the file it made, and Remove compares these with what is at the
 * path before unlinking. A failed Write leaves the remembered state as it was.
 */
#include "CPidFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string Reason(const char* pWhat, int nErr)
{
    return std::string(pWhat) + ": " + std::strerror(nErr);
}

}  // namespace

int CPidFile::Write(const std::string& strPath, pid_t nPid, std::string* pError)
{
    const size_t nSlash = strPath.rfind('/');
    const std::string strDir = nSlash == std::string::npos ? "." : strPath.substr(0, nSlash + 1);
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // True for an empty path and for one ending in a slash, such as "/run/tolvane/".
    if (strName.empty()) {
        if (pError != nullptr) *pError = "not a file name";
        return -1;
    }
    // mkostemp creates with O_EXCL: the temporary name cannot be a planted link either.
    std::string strTemp = (nSlash == std::string::npos ? "" : strDir) + "." + strName + ".XXXXXX";
    std::vector<char> vTemp(strTemp.begin(), strTemp.end());
    vTemp.push_back('\0');
    // mkostemp replaces the six X's in place, hence the writable, terminated copy of the template.
    const int nFd = mkostemp(vTemp.data(), O_CLOEXEC);
    if (nFd < 0) {
        if (pError != nullptr) *pError = Reason("cannot create a file in its directory", errno);
        return -1;
    }
    strTemp = vTemp.data();
    const std::string strText = std::to_string(static_cast<long>(nPid)) + "\n";
    struct stat stInfo;
    int nErr = 0;
    const char* pWhat = nullptr;
    if (write(nFd, strText.data(), strText.size()) != static_cast<ssize_t>(strText.size())) {
        nErr = errno != 0 ? errno : EIO;
        pWhat = "cannot write";
    } else if (fchmod(nFd, 0644) != 0 || fstat(nFd, &stInfo) != 0) {
        nErr = errno;
        pWhat = "cannot set its mode";
    }
    // The descriptor is closed on failure too, but an earlier error is the one reported.
    if (close(nFd) != 0 && pWhat == nullptr) {
        nErr = errno;
        pWhat = "cannot write";
    }
    if (pWhat == nullptr && rename(strTemp.c_str(), strPath.c_str()) != 0) {
        nErr = errno;
        pWhat = "cannot rename the new file over it";
    }
    if (pWhat != nullptr) {
        unlink(strTemp.c_str());
        if (pError != nullptr) *pError = Reason(pWhat, nErr);
        return -1;
    }
    // rename keeps the inode, so the numbers fstat gave for the temporary file also identify the
    // final one.
    m_strPath = strPath;
    m_nDev = stInfo.st_dev;
    m_nIno = stInfo.st_ino;
    return 0;
}

void CPidFile::Remove()
{
    if (m_strPath.empty()) return;
    struct stat stInfo;
    // lstat looks at the path itself, so a symbolic link put there is compared as a link, not as
    // its target.
    if (lstat(m_strPath.c_str(), &stInfo) == 0 && stInfo.st_dev == m_nDev &&
        stInfo.st_ino == m_nIno) {
        unlink(m_strPath.c_str());
    }
    m_strPath.clear();
}
