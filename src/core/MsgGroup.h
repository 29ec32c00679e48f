// Internal: the id groups of the message catalogue (tolvane/tolvane.h). The upper 16 bits of a
// message id name its group: the queue dispatches by group, and the IPC boundary judges a
// peer's record by it. Ids below 0x10000 (the broadcasts) are group 0.
#ifndef TOLVANE_CORE_MSGGROUP_H
#define TOLVANE_CORE_MSGGROUP_H

#include <stdint.h>

#include "tolvane/tolvane.h"

constexpr uint32_t kMsgGroupMask = 0xFFFF0000u;

// The group of message id nId.
constexpr uint32_t MsgGroupOf(int32_t nId)
{
    return static_cast<uint32_t>(nId) & kMsgGroupMask;
}

// Base ticks and due timers: only the library posts these, to itself.
constexpr uint32_t kMsgGroupTimer = MsgGroupOf(MSG_BASE_TIMER);
// The phone's commands (MSG_READ_CALL to MSG_RESUME_CALL).
constexpr uint32_t kMsgGroupPhone = MsgGroupOf(MSG_READ_CALL);
// Status queries and their answers.
constexpr uint32_t kMsgGroupStatus = MsgGroupOf(MSG_QUERY_STATUS);

static_assert(kMsgGroupTimer == 0x00030000u && kMsgGroupPhone == 0x00250000u &&
                  kMsgGroupStatus == 0x00260000u,
              "message id groups");

#endif
