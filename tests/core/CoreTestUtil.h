// Test support (internal to tests/core): bounded waits (WaitUntil.h), the logged lines of the
// core, the network state in the configuration store, the number of threads of the process, and
// channels of the listen model made without sockets.
//
// The core tests see what a dispatched message did only through what the library does anyway:
// the lines its handlers log (a handler logs under its own name as the tag), the model's state
// (call status, retry count, the list itself) and the queue's bound. Where a line is written by
// a helper whose tag is not ours to rely on, it is matched by its body alone.
#ifndef TOLVANE_TESTS_CORE_CORETESTUTIL_H
#define TOLVANE_TESTS_CORE_CORETESTUTIL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ChannelState.h"
#include "WaitUntil.h"
#include "zulog_capture.h"

class CTolvaneHandle;

// True when strText is "[<pTag>-<line>]: <strBody>" with a decimal line number. A strBody that
// ends in '*' matches every body that begins with the rest (for lines that carry a thread id).
bool IsTagged(const std::string& strText, const char* pTag, const std::string& strBody);
// Index of the first captured line at nLevel that IsTagged(pTag, strBody), from nFrom on; -1.
int FindLine(const std::vector<ZuLogLine>& vLines, int nLevel, const char* pTag,
             const std::string& strBody, int nFrom = 0);
// Number of captured lines at nLevel that are IsTagged(pTag, strBody).
int CountLines(int nLevel, const char* pTag, const std::string& strBody);
// Number of captured lines at nLevel whose body is strBody, whatever their tag.
int CountBodies(int nLevel, const std::string& strBody);
// Index of the first line of vLines at nLevel whose body is strBody, whatever its tag; -1.
int FindBody(const std::vector<ZuLogLine>& vLines, int nLevel, const std::string& strBody);
// Waits up to nTimeoutMs until CountLines(...) >= nCount.
bool WaitForLines(int nLevel, const char* pTag, const std::string& strBody, int nCount,
                  int nTimeoutMs);

// Section 29 as the network test reads it: key 5 (up) and key 21 (the phone's address).
void SetNetwork(int nUp, const char* pAddr);
void SetNetworkValid();

// Threads of this process now (entries of /proc/self/task).
int ThreadCount();

// The line the warning "Unknown msg id %d" gives for nId.
std::string UnknownIdBody(int nId);
// The hang-up's debug line for a call it looks at: "<nCallId> nCurCallStatus = <nStatus>".
std::string HangupSeenBody(int nCallId, int nStatus);
// The hang-up's debug line once it has finished a call: "<nCallId> SetCallStatus Finished".
std::string HangupDoneBody(int nCallId);
// The model's warning when a reload has an empty list on either side (every reload of an empty
// section 19 logs it once): the count of these lines is the count of such reloads.
extern const char* const kEmptyReloadBody;

// ---- channels without sockets ----
// Replaces the current list of the listen model with nChannels channels (groups 239.10.1.1,
// 239.10.1.2, ... port 5004, status CALL_STATUS_IDLE, retry count 0), built by the model alone
// (LoadConfig): no socket is opened, so these tests stay off every network and run under
// qemu-user too. The list it replaces is freed; it must hold no socket. Section 19 is left empty
// again, so that a reload dispatched later loads nothing and opens nothing. Returns the call
// ids in listen order. Takes pHandle's resource lock; pHandle NULL when no handle exists (no
// worker thread runs then).
std::vector<int32_t> LoadChannels(CTolvaneHandle* pHandle, int nChannels);
// Channel nIndex of the current list, read under pHandle's resource lock.
ChannelState ChannelAt(CTolvaneHandle* pHandle, int nIndex);
// Sets channel nIndex's call status and retry count, under pHandle's resource lock.
void SetChannel(CTolvaneHandle* pHandle, int nIndex, int32_t nStatus, int32_t nRetryCnt);
// Channels in the current list, read under pHandle's resource lock.
int ListLength(CTolvaneHandle* pHandle);

// What each phone command does to a call: it moves the call from nFrom to nTo. The starting
// statuses are chosen so that every other command, or none, leaves another status (or, for a
// hang-up of a call not answered yet, only its line): read and resume both set
// CALL_STATUS_TALKING, the one pair that no seam tells apart.
struct CommandEffect {
    int32_t nId;
    int32_t nFrom;
    int32_t nTo;
};
// The effect of phone command nId; nFrom == nTo == -1 for an id that is no phone command.
CommandEffect EffectOf(int32_t nId);

#endif
