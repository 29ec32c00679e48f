// Internal to the micro benchmarks: configuration and model set-up.
#include "MicroSetup.h"

#include <stdio.h>

#include "CModelCall.h"
#include "cfg_keys.h"
#include "cfg_store.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace bench {

void QuietLogs()
{
    zu_log_reset_level(ZU_LOG_LEVEL_ERR);
}

int32_t LoadTalkingChannels(int32_t nChannels)
{
    cfg_clear();
    for (int32_t i = 0; i < nChannels; ++i) {
        char szUrl[64];
        char szLabel[32];
        snprintf(szUrl, sizeof(szUrl), "239.255.10.%d:%d", i + 1, 5000 + 2 * i);
        snprintf(szLabel, sizeof(szLabel), "zone %d", i + 1);
        cfg_set_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(i, CFG_ENTRY_CHANNEL), szUrl);
        cfg_set_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(i, CFG_ENTRY_LABEL), szLabel);
    }
    CModelCall* pModel = CModelCall::GetInstance();
    pModel->LoadConfig();
    pModel->DestoryLastListenList();
    int32_t nLoaded = 0;
    for (int32_t i = 0; pModel->IsValidIndex(i) == 1; ++i) {
        pModel->SetActive(i, 1);
        pModel->SetSocketFd(i, kFirstFakeFd + i);
        pModel->SetCallStatus(pModel->GetCallId(i), CALL_STATUS_TALKING);
        ++nLoaded;
    }
    return nLoaded;
}

}  // namespace bench
