/*
 * Public header of libtolvane, the multicast paging receiver of the desk phone.
 *
 * This is everything that crosses the library's boundary: the exported entry points, the IPC
 * record and its message ids, and the layout of the 1780-byte call record that travels with
 * MSG_REPORT_CONNECT. A phone or host written elsewhere needs only this file.
 *
 * All integers are 32-bit signed and in host byte order (the phone runs on the same machine).
 */
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- IPC record ------------------------------------------------------------------------------
 * A 20-byte header of five int32 fields, followed by (len - 20) bytes of data. The same record
 * is declared for the library's own use in the platform IPC header; the guard keeps the two from
 * clashing when both are seen. */
#ifndef TOLVANE_IPC_MSG_DEFINED
#define TOLVANE_IPC_MSG_DEFINED
typedef struct IPC_MSG {
    int32_t len;  /* bytes in the whole record, the 20-byte header included */
    int32_t id;   /* message id (below) */
    int32_t from; /* IPC id of the sending process */
    int32_t param1;
    int32_t param2;
    /* data follows at offset 20 */
} IPC_MSG;
#define IPC_MSG_HEADER_SIZE 20
#define IPC_MSG_DATA(msg) ((unsigned char*)(msg) + IPC_MSG_HEADER_SIZE)
#endif

/* IPC ids */
#define IPC_ID_PHONE 1 /* the phone's call-handling process: every report goes here */
#define IPC_ID_SELF 4  /* the process that hosts the library */

/* Message catalogue. What each report and command does, and how soon: docs/ipc.md, "Calls". */
#define MSG_CONFIG_CHANGED 1             /* broadcast in: param1 = configuration section */
#define MSG_LOG_LEVEL 8                  /* broadcast in: param1 = new log level */
#define MSG_BASE_TIMER 0x00030000        /* queued by the library itself: param1 = timer id */
#define MSG_REPORT_CONNECT 0x00240001    /* out: param1 = call id, data = CallData (1780 bytes) */
#define MSG_REPORT_DISCONNECT 0x00240002 /* out: param1 = call id, no data */
#define MSG_READ_CALL 0x00250001         /* in from the phone: param1 = call id */
#define MSG_HANGUP_CALL 0x00250002       /* in from the phone: param1 = call id, -1 = every call */
#define MSG_HOLD_CALL 0x00250003         /* in from the phone: param1 = call id */
#define MSG_RESUME_CALL 0x00250004       /* in from the phone: param1 = call id */

/* Configuration sections read by the library */
#define CFG_SECTION_MULTICAST 19 /* entry i: key 16*i+17 "addr:port", key 16*i+16 label */
#define CFG_SECTION_NETWORK 29   /* key 5: network up; key 21: the phone's IP address */

/* ---- Call record (payload of MSG_REPORT_CONNECT) ----------------------------------------------
 * 1780 bytes; every byte not named here is zero. Texts are NUL-terminated ASCII, and every byte
 * after a text's terminator, to the end of its field, is zero. */
#define CALLDATA_SIZE 1780
/* int32: call id (170001..170100, -1 if none was free). It belongs to the channel, not to one
 * page: every page on a channel carries the same id until the next configuration load gives
 * the channel a new one (docs/ipc.md, "Call ids and loopback ports"). Equal to param1. */
#define CALLDATA_OFF_CALL_ID 4
#define CALLDATA_OFF_STATUS 20 /* int32: call status; always CALL_STATUS_INCOMING here */
#define CALLDATA_OFF_URL 204   /* char[64]: "group:port" */
#define CALLDATA_URL_SIZE 64
#define CALLDATA_OFF_LABEL 268 /* char[64]: channel label */
#define CALLDATA_LABEL_SIZE 64
#define CALLDATA_OFF_VOICE 340 /* start of the voice parameter block */
/* int32: loopback port the stream is relayed to (200..220, -1 if none was free); how ports are
 * given out, and where relayed datagrams come from: docs/ipc.md, "Call ids and loopback ports". */
#define CALLDATA_OFF_TRANS_PORT 340
#define CALLDATA_OFF_PORT 356 /* int32: multicast port */
/* int32: RTP payload type (0..127) of the datagram that opened the call. Read from every RTP
 * version 2 header (top two bits of the first byte 10, whatever its padding, extension and CSRC
 * bits say) as the low seven bits of the second byte, the marker bit left out. A first datagram
 * of another version or shorter than 2 bytes opens the call all the same, with 0 here. */
#define CALLDATA_OFF_PAYLOAD 372
#define CALLDATA_OFF_PAYLOAD2 376    /* int32: RTP payload type, second copy (same value) */
#define CALLDATA_OFF_VOICE_CONST 428 /* int32: the constant 3 */
#define CALLDATA_OFF_TRANS_ADDR 432  /* char[32]: loopback address, "127.0.0.1" */
#define CALLDATA_OFF_ADDR 480        /* char[32]: multicast group address */
#define CALLDATA_ADDR_SIZE 32
#define CALLDATA_OFF_CONST 1620    /* int32: the constant 2 */
#define CALLDATA_OFF_PRIORITY 1624 /* int32: configuration index of the channel */

/* Call status values: the state of a channel's call inside the library. A connect report
 * always carries CALL_STATUS_INCOMING; the others are never sent, and are named here for the
 * library's debug log and for what the commands do. */
#define CALL_STATUS_IDLE 0     /* no call: the next datagram from any sender opens one */
#define CALL_STATUS_INCOMING 1 /* reported, not read yet: nothing is relayed */
#define CALL_STATUS_TALKING 4  /* read or resumed: every datagram is relayed */
#define CALL_STATUS_HOLD 5     /* held: datagrams are dropped, the call stays open */
#define CALL_STATUS_FINISHED                                          \
    7 /* hung up: the rest of that sender's stream is dropped, and no \
       * report follows; another sender's datagram opens a new call */

/* ---- Entry points -----------------------------------------------------------------------------
 * The host either calls TolvaneThreadMain once or runs TolvaneThread on a thread of its own, and
 * registers TolvaneIpcHandle with its IPC service as IPC id 4. TolvaneStop ends the service. */

/* Starts TolvaneThread on a new thread. 0 on success, else the thread-creation error number. */
int TolvaneThreadMain(void);
/* Banner, start (waits while the network is down), then a heartbeat every 200 ms for ever.
 * Returns NULL only when TolvaneRun returned -1. */
void* TolvaneThread(void* arg);
/* Starts the worker threads. Blocks while the network is not valid (section 29 polled once a
 * second). 0 when started or already running; -1 when a thread could not be created, and when
 * TolvaneStop, called from another thread, ended the wait for the network (or came before the
 * threads were created): the service then did not start. */
int TolvaneRun(void);
/* Stops the service and releases it; returns once the worker threads have ended. Always 0. */
int TolvaneStop(void);
/* Queues one 200-ms base tick. 0 queued, -1 not queued. */
int TolvaneHeartBeat(void);
/* Logs the version banner. */
void TolvaneShowVersion(void);
/* Queues one incoming IPC record; the record is copied and not referenced after the call. Not
 * queued: the library's own broadcasts (from IPC_ID_SELF, id 8 or less), records of the
 * library's internal ids (MSG_BASE_TIMER's group; a warn line), and any record while 256
 * records or 1 MiB of record data wait in the queue (a warn line). Phone commands and
 * broadcasts are queued without their data, which nothing reads. */
void TolvaneIpcHandle(IPC_MSG* msg, void* context);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_TOLVANE_H */
