/*
 * Tests the environment variable first, then walks the system's interface list up to its
 * zero-index end entry; a failed listing counts as not private.
 */
#include "NetnsUtil.h"

#include <net/if.h>

#include <cstdlib>
#include <cstring>

bool NetnsIsPrivate()
{
    const char* pEnv = std::getenv("TOLVANE_IN_NETNS");
    if (pEnv == nullptr || std::strcmp(pEnv, "1") != 0) return false;
    struct if_nameindex* pIfs = if_nameindex();
    if (pIfs == nullptr) return false;
    bool bOnlyLo = true;
    for (struct if_nameindex* p = pIfs; p->if_index != 0; ++p) {
        if (std::strcmp(p->if_name, "lo") != 0) bOnlyLo = false;
    }
    if_freenameindex(pIfs);
    return bOnlyLo;
}
