// Test support (internal to tests/core): bounded waits (WaitUntil.h), the logged lines of the
// core, the network state in the configuration store, and the number of threads of the process.
#ifndef TOLVANE_TESTS_CORE_CORETESTUTIL_H
#define TOLVANE_TESTS_CORE_CORETESTUTIL_H

#include <string>
#include <vector>

#include "WaitUntil.h"
#include "zulog_capture.h"

// True when strText is "[<pTag>-<line>]: <strBody>" with a decimal line number. A strBody that
// ends in '*' matches every body that begins with the rest (for lines that carry a thread id).
bool IsTagged(const std::string& strText, const char* pTag, const std::string& strBody);
// Index of the first captured line at nLevel that IsTagged(pTag, strBody), from nFrom on; -1.
int FindLine(const std::vector<ZuLogLine>& vLines, int nLevel, const char* pTag,
             const std::string& strBody, int nFrom = 0);
// Number of captured lines at nLevel that are IsTagged(pTag, strBody).
int CountLines(int nLevel, const char* pTag, const std::string& strBody);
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

#endif
