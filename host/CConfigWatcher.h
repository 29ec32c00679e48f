// Internal to tolvaned: notices that the configuration file was written. inotify watches the
// file's directory (editors replace a file by renaming a new one over it, which a watch on the
// file itself would lose) for a close after writing or a rename onto the file's name. Main
// thread only.
#ifndef TOLVANE_HOST_CCONFIGWATCHER_H
#define TOLVANE_HOST_CCONFIGWATCHER_H

#include <string>

class CConfigWatcher {
public:
    CConfigWatcher() = default;
    ~CConfigWatcher();
    CConfigWatcher(const CConfigWatcher&) = delete;
    CConfigWatcher& operator=(const CConfigWatcher&) = delete;

    // Starts watching strPath. 0, or -1 with a reason in *pError.
    int Open(const std::string& strPath, std::string* pError);
    // A descriptor to poll for input, or -1 when not open.
    int GetFd() const { return m_nFd; }
    // Reads the pending events; true when one of them concerns the file. Never blocks.
    bool TakeEvents();

private:
    int m_nFd = -1;
    std::string m_strName;  // the file's name within its directory
};

#endif
