// Test support (internal to tests/hardening): fault injection at the system-call seam. The test
// binary is linked with -Wl,--wrap for each wrapped call (see CMakeLists.txt), so every call that
// the statically linked library makes goes through a wrapper here, which forwards it or fails
// it. Nothing of this exists in the library or in any other build.
//
// A sweep arms one kind with a failure point n: the n-th call of that kind from then on fails
// (with the errno a real failure of that call gives), every other call goes through. Calls of
// the socket kinds made on an exempt thread (the test's own senders and sinks) are neither
// counted nor failed. Thread-safe: the wrappers run on the library's worker threads.
#ifndef TOLVANE_TESTS_HARDENING_FAULTINJECTOR_H
#define TOLVANE_TESTS_HARDENING_FAULTINJECTOR_H

#include "tolvane/tolvane.h"

enum FaultKind {
    kFaultSocket,
    kFaultBind,
    kFaultSetsockopt,
    kFaultRecvfrom,
    kFaultSendto,
    kFaultClose,
    kFaultThread,  // pthread_create
    kFaultAlloc,   // malloc, calloc, and operator new / new[] (nothrow)
    kFaultKinds
};

const char* FaultKindName(FaultKind eKind);

// Counts the calls of eKind from now on and fails the nFailAt-th one (1-based). Disarms first.
void FaultArm(FaultKind eKind, int nFailAt);
void FaultDisarm();
// Calls of the armed kind since FaultArm, and how many of them were failed (0 or 1).
int FaultCalls();
int FaultInjected();
// Socket-kind calls of the calling thread are left alone from now on (the test's own peers).
void FaultExemptThisThread();
// Every call of the calling thread is left alone from now on (a thread of the IPC service that
// delivers the test's own fences and commands).
void FaultExemptThisThreadWholly();
// TolvaneIpcHandle on a thread exempt wholly: what the test sends to the service is never the
// call that fails.
void FaultExemptIpcHandle(IPC_MSG* pMsg, void* pCtx);

#endif
