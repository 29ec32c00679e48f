// Internal: the service lifecycle of CTolvaneHandle: start (network gate, worker threads,
// start-up configuration message), stop, the version banner and the network test.
//
// Run and Stop may be called from any host thread, also at the same time; Run blocks while the
// network is not valid. Neither holds a lock of the library while it sleeps.
#include "CTolvaneHandle.h"

#include <unistd.h>

#include "LogTag.h"
#include "cfg.h"
#include "ipc.h"
#include "tolvane/tolvane.h"
#include "zulib.h"
#include "zulog.h"

#ifndef TOLVANE_VERSION
#error "TOLVANE_VERSION must be defined by the build"
#endif

namespace {

const useconds_t kNetworkPollUs = 1000000;
const unsigned int kStartPauseS = 1;
const int32_t kIpBufSize = 48;

}  // namespace

int32_t CTolvaneHandle::Run()
{
    while (IsNetworkValid() == 0) {
        // A stop while the gate waits ends the start: the handle is about to be released.
        if (GetLifeState() >= CLifeState::kRetired) return -1;
        zu_log_debug(TOLVANE_LOG_PREFIX "Network is invalid , wait 1s...", TOLVANE_LOG_HERE);
        usleep(kNetworkPollUs);
    }

    int32_t nStarted = StartWorkers();
    if (nStarted != 0) return nStarted > 0 ? 0 : -1;

    sleep(kStartPauseS);
    AddMsg(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0);
    return 0;
}

int32_t CTolvaneHandle::Stop()
{
    if (GetRunFlag() == 0) {
        zu_log_info(TOLVANE_LOG_PREFIX "MsgHandle Thread is already stopped", TOLVANE_LOG_HERE);
    } else {
        ipc_unregister();
    }
    // Also when the flag was 0: worker threads created by a Run that has not yet reached their
    // loops must not enter them once the handle is being stopped.
    RequestStop();
    return 0;
}

void CTolvaneHandle::ShowVersion()
{
    zu_log_info("Init %s, Version %s, Build at %s %s", "libtolvane", TOLVANE_VERSION, __DATE__,
                __TIME__);
}

int32_t CTolvaneHandle::IsNetworkValid()
{
    int32_t nUp = cfg_get_int(CFG_SECTION_NETWORK, CFG_NETWORK_KEY_UP, 0);
    char szIp[kIpBufSize];
    zu_memset(szIp, 0, sizeof(szIp));
    cfg_get_string(CFG_SECTION_NETWORK, CFG_NETWORK_KEY_IP, szIp, sizeof(szIp), "");
    if (nUp == 0 || zu_strlen(szIp) == 0) return 0;
    if (zu_strcmp(szIp, "0.0.0.0") == 0 || zu_strcmp(szIp, "0.0.0.1") == 0 ||
        zu_strcmp(szIp, "Obtaining IP address...") == 0) {
        return 0;
    }
    return 1;
}

int32_t CTolvaneHandle::GetRunFlag()
{
    return m_nRunFlag.load();
}

void CTolvaneHandle::SetRunFlag(int32_t nFlag)
{
    m_nRunFlag.store(nFlag);
    // Pairs with RequestStop, which retires the handle before it clears the flag.
    if (nFlag != 0 && GetLifeState() >= CLifeState::kRetired) m_nRunFlag.store(0);
}
