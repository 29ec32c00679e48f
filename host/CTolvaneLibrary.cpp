/*
 * Finds the library's file and binds its entry points. DefaultPath derives a path from where the
 * running executable lies; Load opens a path and looks up each function by name. The handle and
 * the table are stored together after the last lookup, so Entry yields null pointers until a Load
 * has succeeded.
 */
#include "CTolvaneLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// dlsym returns void*; the entry points are C functions of the declared types.
template <typename Fn>
bool Resolve(void* pHandle, const char* pName, Fn* pOut, std::string* pError)
{
    dlerror();
    void* pSymbol = dlsym(pHandle, pName);
    if (pSymbol == nullptr) {
        if (pError != nullptr) *pError = std::string("no entry point ") + pName + " in the library";
        return false;
    }
    *pOut = reinterpret_cast<Fn>(pSymbol);
    return true;
}

std::string ExecutableDir()
{
    char szPath[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t nLen = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (nLen <= 0) return "";
    szPath[nLen] = '\0';
    std::string str(szPath);
    const size_t nSlash = str.rfind('/');
    return nSlash == std::string::npos ? "" : str.substr(0, nSlash);
}

}  // namespace

std::string CTolvaneLibrary::DefaultPath()
{
    if (ExecutableDir() == TOLVANED_BUILD_DIR) return TOLVANE_BUILD_LIBRARY;
    std::string strDir = ExecutableDir() + "/" TOLVANE_LIBDIR_FROM_BINDIR;
    // bin/../lib: named as the folder it is, as the log line of the start shows it.
    char szReal[PATH_MAX];
    // realpath fails when the folder does not exist; the unresolved path is then kept.
    if (realpath(strDir.c_str(), szReal) != nullptr) strDir = szReal;
    return strDir + "/libtolvane.so.1";
}

int CTolvaneLibrary::Load(const std::string& strPath, std::string* pError)
{
    // A second load would replace the handle and pointers already in use.
    if (m_pHandle != nullptr) {
        if (pError != nullptr) *pError = "already loaded";
        return -1;
    }
    // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded later.
    void* pHandle = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* pText = dlerror();
        if (pError != nullptr) *pError = pText != nullptr ? pText : ("cannot load " + strPath);
        return -1;
    }
    TolvaneEntryPoints stEntry;
    // The chain stops at the first missing name, so the error text names that one.
    if (!Resolve(pHandle, "TolvaneThreadMain", &stEntry.pThreadMain, pError) ||
        !Resolve(pHandle, "TolvaneThread", &stEntry.pThread, pError) ||
        !Resolve(pHandle, "TolvaneRun", &stEntry.pRun, pError) ||
        !Resolve(pHandle, "TolvaneStop", &stEntry.pStop, pError) ||
        !Resolve(pHandle, "TolvaneHeartBeat", &stEntry.pHeartBeat, pError) ||
        !Resolve(pHandle, "TolvaneShowVersion", &stEntry.pShowVersion, pError) ||
        !Resolve(pHandle, "TolvaneIpcHandle", &stEntry.pIpcHandle, pError)) {
        dlclose(pHandle);
        return -1;
    }
    m_pHandle = pHandle;
    m_stEntry = stEntry;
    return 0;
}
