/*
 * Internal: the firmware IPC service (libipc) as the library uses it. Declarations only.
 * Incoming records are delivered by the service, on a thread of its own, to the handler that
 * the host registered (TolvaneIpcHandle); the library never registers itself.
 */
#ifndef TOLVANE_PLATFORM_IPC_H
#define TOLVANE_PLATFORM_IPC_H

#include <stdint.h>

/* IPC_MSG, the record as delivered (five int32 header fields, then len - 20 bytes of data), and
 * the message ids: declared once, in the public header. */
#include "tolvane/tolvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends one record to IPC id dest. data may be a temporary: the service copies it before it
 * returns, and never writes it. Never blocks and never retries: a destination whose queue is
 * full (a phone that is stopped or busy, or a burst faster than any reader: a datagram socket
 * queues only net.unix.max_dgram_qlen records) fails the send at once, as does one that is
 * not registered. 0 sent (queued for the destination), -1 not sent: nothing of the record will
 * arrive unless the caller sends it again, and errno says why: EAGAIN (or ENOBUFS) the
 * destination's queue is full, so the same record may go through once it reads; ENOENT or
 * ECONNREFUSED nobody has that id (or its socket was left behind); anything else a fault of
 * the service. The service logs its own errors, but not a full queue or a missing
 * destination: the caller, who knows what the record was, logs those. The library keeps the
 * reports that find the phone's queue full and sends them again (CTolvaneHandle's report
 * outbox). */
int ipc_send(int dest, int msgId, int param1, int param2, void* data, int len);
/* Sends one record to every registered IPC id. 0 sent, -1 not sent. */
int ipc_broadcast(int msgId, int param1, int param2, void* data, int len);
/* Ends delivery to this process's registered handlers. Returns 0. */
int ipc_unregister(void);

#ifdef __cplusplus
}
#endif

#endif
