// Internal to libipc: the hooks by which the service feeds the test capture. Thread-safe.
#ifndef TOLVANE_SERVICES_IPC_CAPTURE_SINK_H
#define TOLVANE_SERVICES_IPC_CAPTURE_SINK_H

// Records one send attempt (nDest -1 for a broadcast) when a capture is on.
void IpcCaptureOffer(int nFrom, int nDest, int nId, int nParam1, int nParam2, const void* pData,
                     int nLen);
// Counts one ipc_unregister call when a capture is on.
void IpcCaptureNoteUnregister();

#endif
