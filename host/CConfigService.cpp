/*
 * Loads the configuration file into the store and logs what came of it. Both public loads go
 * through Load, which has m_oCheck judge the file and then asks the same object what it found, so
 * the answers are read only after a successful load. The first load just logs, while a reload also
 * broadcasts the changed section numbers. A refused file ends either path with -1 before any
 * broadcast.
 */
#include "CConfigService.h"

#include <sys/stat.h>

#include "cfg_store.h"
#include "ipc_host.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

const int MAX_CHANGED = 64;
const int ERROR_SIZE = 512;

}  // namespace

int CConfigService::Load(int* pChanged, int nMax, int* pCount, std::string* pError)
{
    // Starts empty so that *pError gets a valid string even if the loader fails without writing a
    // reason.
    char szError[ERROR_SIZE] = "";
    if (cfg_load_file_checked(m_strPath.c_str(), &CConfigCheck::Check, &m_oCheck, pChanged, nMax,
                              pCount, szError, sizeof(szError)) != 0) {
        if (pError != nullptr) *pError = szError;
        return -1;
    }
    // Keys are secrets: a file that holds them should be readable by root and the daemon's
    // group only (0640 root:tolvane, as shipped). Told at every load, the file is still used.
    struct stat stFile;
    // Only the read bit for others counts: mode 0644 warns, 0640 does not. If stat fails the
    // warning is skipped, as the load itself has succeeded.
    if (m_oCheck.HasKeys() && stat(m_strPath.c_str(), &stFile) == 0 &&
        (stFile.st_mode & S_IROTH) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX
                    "%s holds SRTP keys and can be read by other users: make it 0640 root:tolvane",
                    __func__, __LINE__, m_strPath.c_str());
    }
    if (m_oCheck.GetChannelCount() == 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "No channel is configured in %s: no page will be reported",
                    __func__, __LINE__, m_strPath.c_str());
    }
    return 0;
}

int CConfigService::LoadInitial(std::string* pError)
{
    int anChanged[MAX_CHANGED];
    int nChanged = 0;
    if (Load(anChanged, MAX_CHANGED, &nChanged, pError) != 0) return -1;
    zu_log_info(TOLVANE_LOG_PREFIX "Configuration loaded from %s", __func__, __LINE__,
                m_strPath.c_str());
    return 0;
}

int CConfigService::Reload(const char* pWhy)
{
    int anChanged[MAX_CHANGED];
    int nChanged = 0;
    std::string strError;
    if (Load(anChanged, MAX_CHANGED, &nChanged, &strError) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX
                   "Configuration not reloaded (%s): %s; the configuration in force stays",
                   __func__, __LINE__, pWhy, strError.c_str());
        return -1;
    }
    zu_log_info(TOLVANE_LOG_PREFIX "Configuration reloaded from %s (%s): %d section(s) changed",
                __func__, __LINE__, m_strPath.c_str(), pWhy, nChanged);
    // The count is checked against the array's room, since the loop would otherwise read past its
    // end: for 70 changes the line above logs 70, and the loop sends the 64 that were stored.
    if (nChanged > MAX_CHANGED) nChanged = MAX_CHANGED;
    for (int i = 0; i < nChanged; ++i) {
        // A failed broadcast is logged and the loop goes on, so one failure does not keep the
        // remaining sections from being announced.
        if (ipc_broadcast_from(IPC_ID_CONFIG, MSG_CONFIG_CHANGED, anChanged[i], 0, nullptr, 0) !=
            0) {
            zu_log_err(TOLVANE_LOG_PREFIX "Broadcast of config changed for section %d failed",
                       __func__, __LINE__, anChanged[i]);
        } else {
            zu_log_info(TOLVANE_LOG_PREFIX "Broadcast config changed for section %d from IPC id %d",
                        __func__, __LINE__, anChanged[i], IPC_ID_CONFIG);
        }
    }
    return nChanged;
}
