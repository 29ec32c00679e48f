// Internal: the layout checks of the status record of MSG_REPORT_STATUS (declared in the public
// header). The record is a wire format between processes and between builds for different
// processors: every offset is fixed and checked here, and every int64_t lies at a multiple of 8
// so that no target pads differently.
#ifndef TOLVANE_MODEL_STATUSRECORD_H
#define TOLVANE_MODEL_STATUSRECORD_H

#include <stddef.h>

#include "AddrText.h"
#include "tolvane/tolvane.h"

static_assert(sizeof(TolvaneStatusCounters) == 104, "counters layout");
static_assert(offsetof(TolvaneStatusCounters, anRefused) == 32, "");
static_assert(offsetof(TolvaneStatusCounters, nNotRtp) == 64, "");
static_assert(offsetof(TolvaneStatusCounters, nLate) == 96, "");

static_assert(sizeof(TolvaneStatusHeader) == 152, "status header layout");
static_assert(offsetof(TolvaneStatusHeader, nTotalChannels) == 20, "");
static_assert(offsetof(TolvaneStatusHeader, nNowMs) == 24, "");
static_assert(offsetof(TolvaneStatusHeader, nWallMs) == 40, "");
static_assert(offsetof(TolvaneStatusHeader, stTotal) == 48, "");

static_assert(sizeof(TolvaneChannelStatus) == 296, "channel status layout");
static_assert(offsetof(TolvaneChannelStatus, szGroup) == 32, "");
static_assert(offsetof(TolvaneChannelStatus, szLabel) == 64, "");
static_assert(offsetof(TolvaneChannelStatus, szSender) == 128, "");
static_assert(offsetof(TolvaneChannelStatus, nSsrc) == 160, "");
static_assert(offsetof(TolvaneChannelStatus, nCallStartMs) == 168, "");
static_assert(offsetof(TolvaneChannelStatus, nLastDatagramMs) == 176, "");
static_assert(offsetof(TolvaneChannelStatus, nJitterUs) == 184, "");
static_assert(offsetof(TolvaneChannelStatus, stCounters) == 192, "");
static_assert(sizeof(TolvaneChannelStatus::szGroup) == kAddrTextSize &&
                  sizeof(TolvaneChannelStatus::szSender) == kAddrTextSize,
              "address fields");

// The largest record fits one IPC record (65536 bytes, its 20-byte header included).
static_assert(sizeof(TolvaneStatusHeader) +
                      TOLVANE_STATUS_MAX_CHANNELS * sizeof(TolvaneChannelStatus) + 20 <=
                  65536,
              "status record size");

#endif
