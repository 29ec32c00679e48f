// Internal to tolvaned: libtolvane.so loaded at run time with dlopen and its entry points found
// with dlsym, as the phone's firmware loads it. The library stays loaded until the process
// ends (its worker threads and singletons may outlive any unload point).
#ifndef TOLVANE_HOST_CTOLVANELIBRARY_H
#define TOLVANE_HOST_CTOLVANELIBRARY_H

#include <string>

#include "tolvane/tolvane.h"

struct TolvaneEntryPoints {
    int (*pThreadMain)(void) = nullptr;
    void* (*pThread)(void*) = nullptr;
    int (*pRun)(void) = nullptr;
    int (*pStop)(void) = nullptr;
    int (*pHeartBeat)(void) = nullptr;
    void (*pShowVersion)(void) = nullptr;
    void (*pIpcHandle)(IPC_MSG*, void*) = nullptr;
};

class CTolvaneLibrary {
public:
    // The library a host loads when no path is given: the build tree's when this binary runs
    // from its build folder, else the installed one: the libdir relative to this binary's
    // folder (bin/../lib/<triplet>).
    static std::string DefaultPath();
    // dlopen(strPath) and every entry point. 0, or -1 with dlerror's text (or the name of the
    // missing symbol) in *pError.
    int Load(const std::string& strPath, std::string* pError);
    const TolvaneEntryPoints& Entry() const { return m_stEntry; }

private:
    void* m_pHandle = nullptr;
    TolvaneEntryPoints m_stEntry;
};

#endif
