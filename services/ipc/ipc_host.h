/*
 * Public (to hosts, tools and tests; never included by the library): registering receivers with
 * our IPC service, and its transport between processes.
 *
 * Two modes. In-process (the default): records go to receivers registered in this process.
 * Between processes (after ipc_set_dir): every registered IPC id is a Unix datagram socket
 * "<id>.sock" in one directory private to the user (0700); a record from a peer of another
 * uid is refused. What travels is the IPC_MSG record itself (header of five int32 in host
 * order, then the data), at most IPC_MAX_RECORD bytes. Either way, records are delivered to a
 * receiver on a thread of the service, one at a time per receiver, in the order received.
 */
#ifndef TOLVANE_SERVICES_IPC_HOST_H
#define TOLVANE_SERVICES_IPC_HOST_H

#include "ipc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_MAX_RECORD 65536

typedef void (*IpcReceiver)(IPC_MSG* msg, void* ctx);

/* Switches to the transport between processes, with the sockets in dir (created 0700 if
 * missing; refused if it is not a directory owned by this uid with mode 0700). NULL selects
 * the default (ipc_default_dir). Call before ipc_register. 0, or -1 with an error line. */
int ipc_set_dir(const char* dir);
/* The default directory, in buf: $XDG_RUNTIME_DIR/tolvane when that variable names an absolute
 * path; else /run/tolvane for root (a name in /run that no other user can take first); else
 * /tmp/tolvane-<uid>. 0, or -1 when it does not fit size bytes. */
int ipc_default_dir(char* buf, int size);
/* The directory in use ("" in-process mode). */
const char* ipc_get_dir(void);
/* Delivers records addressed to id (and broadcasts) to fn(msg, ctx). The first id that a
 * process registers is its own id: the sender id of ipc_send and ipc_broadcast. 0, or -1 with
 * an error line and errno telling why: EEXIST, id already registered here; EADDRINUSE, a live
 * process holds the id's socket; EAGAIN, no delivery thread could be made (a limit on
 * processes or memory); ENOMEM, out of memory; else the error of making or binding the
 * socket. */
int ipc_register(int id, IpcReceiver fn, void* ctx);
/* The sender id of ipc_send / ipc_broadcast is 0 while no id is registered. Ids are 1 or more.
 *
 * ipc_unregister (platform header) stops delivery to every receiver of this process, waits for
 * a receiver that is running to return, forgets the own id and removes this process's sockets.
 * Any thread may call it, except a delivery thread of this service (that is, from inside a
 * receiver): there it cannot wait for its own thread, which it detaches instead, so it returns
 * before that receiver has. It takes no lock while it waits: a running receiver may still send.
 * A receiver must not wait for the thread that calls ipc_unregister. */

/* As ipc_send / ipc_broadcast, with an explicit sender id. */
int ipc_send_from(int from, int dest, int msgId, int param1, int param2, const void* data, int len);
int ipc_broadcast_from(int from, int msgId, int param1, int param2, const void* data, int len);

#ifdef __cplusplus
}
#endif

#endif
