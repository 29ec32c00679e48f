/*
 * Turns a refused datagram into at most one warning that names its channel, touching no channel
 * state.
 */
#include "RefusedDatagram.h"

#include "CLogLimiter.h"
#include "LogTag.h"
#include "zulog.h"

namespace {

// One limiter per reason, shared by every channel, so a flood of one kind does not use up the
// other's lines.
CLogLimiter g_cNotAuthenticLog;
CLogLimiter g_cSecondTalkerLog;

}  // namespace

void OnRefusedDatagram(int32_t nIndex, int32_t nReason)
{
    // A reason matching neither branch logs nothing.
    if (nReason == kRefusedNotAuthentic) {
        if (g_cNotAuthenticLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Channel %d: datagram not authenticated, dropped",
                        TOLVANE_LOG_HERE, nIndex);
        }
    } else if (nReason == kRefusedSecondTalker) {
        if (g_cSecondTalkerLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Channel %d: datagram from a second sender, dropped",
                        TOLVANE_LOG_HERE, nIndex);
        }
    }
}
