// Test support (never included by the library): records every record this process sends
// through the IPC service, whether or not it was delivered. Thread-safe.
#ifndef TOLVANE_SERVICES_IPC_CAPTURE_H
#define TOLVANE_SERVICES_IPC_CAPTURE_H

#include <vector>

struct IpcSent {
    int nFrom;
    int nDest;  // -1 for a broadcast
    int nId;
    int nParam1;
    int nParam2;
    std::vector<unsigned char> vData;
};

void IpcCaptureBegin();  // clears and starts recording
void IpcCaptureEnd();
std::vector<IpcSent> IpcCaptureSent();  // copy, in send order
void IpcCaptureClear();
// Also counts calls of ipc_unregister since IpcCaptureBegin.
int IpcCaptureUnregisterCount();

#endif
