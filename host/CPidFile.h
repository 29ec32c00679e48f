// Internal to tolvaned: the pid file that tolvaned --reload reads. It is written as a new file
// in the same directory and renamed over the final name, so the final path is never opened for
// writing: a symbolic link planted there (another user's, in /tmp) is replaced, not followed.
// Removal takes away only the file this process wrote. Main thread only.
#ifndef TOLVANE_HOST_CPIDFILE_H
#define TOLVANE_HOST_CPIDFILE_H

#include <sys/types.h>

#include <string>

class CPidFile {
public:
    CPidFile() = default;
    ~CPidFile() = default;
    CPidFile(const CPidFile&) = delete;
    CPidFile& operator=(const CPidFile&) = delete;

    // Writes "<pid>\n" to strPath (mode 0644). 0, or -1 with a reason in *pError; no
    // temporary file is left either way.
    int Write(const std::string& strPath, pid_t nPid, std::string* pError);
    // Unlinks the file if it is still the one Write made (not one put there since). Safe to
    // call when nothing was written, and twice.
    void Remove();
    bool IsWritten() const { return !m_strPath.empty(); }

private:
    std::string m_strPath;  // empty while no file of ours is in place
    dev_t m_nDev = 0;
    ino_t m_nIno = 0;
};

#endif
