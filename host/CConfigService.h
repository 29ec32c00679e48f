// Internal to tolvaned: the configuration service of the host. It fills our configuration store
// from the file and, after a reload, tells every IPC id which sections changed, from its own
// IPC id (IPC_ID_CONFIG): never from IPC id 4, whose broadcasts the library drops as its own.
// Called from the daemon's main thread only.
#ifndef TOLVANE_HOST_CCONFIGSERVICE_H
#define TOLVANE_HOST_CCONFIGSERVICE_H

#include <string>

#include "CConfigCheck.h"

#define IPC_ID_CONFIG 3

class CConfigService {
public:
    explicit CConfigService(const std::string& strPath) : m_strPath(strPath) {}

    // The first load, before the library starts (which reads the store itself): no broadcast.
    // 0, or -1 with "FILE:LINE: what is wrong" (or "FILE: reason") in *pError, the store then
    // empty. A file is taken only if it parses and passes CConfigCheck; a file without any
    // channel is taken with a warning.
    int LoadInitial(std::string* pError);
    // Loads the file again, on the same terms. If it is taken, it replaces the store and one
    // MSG_CONFIG_CHANGED is broadcast per changed section (param1 the section). If not, the
    // error is logged with its file and line and the configuration in force stays. Returns the
    // number of changed sections, or -1 when the file was not taken.
    int Reload(const char* pWhy);

    const std::string& GetPath() const { return m_strPath; }

private:
    int Load(int* pChanged, int nMax, int* pCount, std::string* pError);

    std::string m_strPath;
    CConfigCheck m_oCheck;
};

#endif
