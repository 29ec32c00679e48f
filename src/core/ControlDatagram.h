// Internal: the control datagrams a paging sender sends to a channel's control address
// (control.N) to say that a page starts or has ended, and the decision a channel takes on one.
//
// Two forms are in use, each 32-bit field in network byte order:
//   16 bytes: seconds (a stamp, not used), command, group (an IPv4 address), port;
//    8 bytes: seconds, command; no group and port, so it names no channel by itself.
// Command 6 is a start, 7 a stop. Senders send each datagram twice.
// Pure functions: no state, no log, no allocation; any thread.
#ifndef TOLVANE_CORE_CONTROLDATAGRAM_H
#define TOLVANE_CORE_CONTROLDATAGRAM_H

#include <stdint.h>

constexpr uint32_t kControlStart = 6;
constexpr uint32_t kControlStop = 7;

// What a channel makes of one datagram on its control address.
enum ControlVerdict {
    kControlVerdictStop = 0,    // a stop for this channel: end its call if its sender sent it
    kControlVerdictStart,       // a start: nothing to do (the first RTP datagram opens the call)
    kControlVerdictBadSize,     // neither 8 nor 16 bytes (truncated, or not a control datagram)
    kControlVerdictBadCommand,  // a command other than start and stop
    kControlVerdictOtherGroup,  // the 16-byte form naming another group or port
    kControlVerdictUnnamed,     // the 8-byte form on a control address that serves other
                                // channels too: it cannot say which channel it means
};

// Judges nLen bytes at pData (NULL only with nLen 0) for the channel whose group is nGroup
// (IPv4, host byte order) and port nPort, on a control address that serves this channel alone
// when bSoleChannel. Reads no byte past nLen.
ControlVerdict JudgeControlDatagram(const void* pData, int32_t nLen, uint32_t nGroup, int32_t nPort,
                                    bool bSoleChannel);

// The verdict's name for log lines ("stop", "start", "bad size", ...).
const char* ControlVerdictName(ControlVerdict eVerdict);

#endif
