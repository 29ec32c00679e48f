// Internal: CLifeState, see CLifeState.h.
#include "CLifeState.h"

#include "LogTag.h"
#include "zulog.h"

int32_t CLifeState::MoveTo(State eTo)
{
    const State eFrom = m_eState.load();
    if (eTo < eFrom) {
        // Every caller moves only forward; a move back would let a retired handle run again.
        zu_log_err(TOLVANE_LOG_PREFIX "Handle is %s, refused to move back to %s", TOLVANE_LOG_HERE,
                   Name(eFrom), Name(eTo));
        return -1;
    }
    m_eState.store(eTo);
    return 0;
}

const char* CLifeState::Name(State eState)
{
    switch (eState) {
        case kFresh: return "fresh";
        case kRunning: return "running";
        case kRetired: return "retired";
        case kReleasing: return "releasing";
    }
    return "?";
}
