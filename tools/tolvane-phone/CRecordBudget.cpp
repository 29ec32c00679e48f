#include "CRecordBudget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void CRecordBudget::CountExisting(const std::string& strDir)
{
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) return;
    const int nDirFd = dirfd(pDir);
    while (struct dirent* pEntry = readdir(pDir)) {
        struct stat st;
        // Not followed: a link's target may be anywhere, and is not what the folder holds.
        if (fstatat(nDirFd, pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            m_nUsed += static_cast<uint64_t>(st.st_size);
        }
    }
    closedir(pDir);
}

bool CRecordBudget::Take(uint64_t nBytes)
{
    if (m_nLimit != 0 && (m_nUsed > m_nLimit || nBytes > m_nLimit - m_nUsed)) return false;
    m_nUsed += nBytes;
    return true;
}
