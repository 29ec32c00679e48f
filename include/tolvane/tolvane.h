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
 * A 20-byte header of five int32 fields, followed by (len - 20) bytes of data. */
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

/* IPC ids */
#define IPC_ID_PHONE 1 /* the phone's call-handling process: every report goes here */
#define IPC_ID_SELF 4  /* the process that hosts the library */

/* Message ids; their directions, parameters and data: the table of docs/ipc.md, "Messages". */
#define MSG_CONFIG_CHANGED 1
#define MSG_LOG_LEVEL 8
#define MSG_BASE_TIMER 0x00030000
#define MSG_REPORT_CONNECT 0x00240001
#define MSG_REPORT_DISCONNECT 0x00240002
#define MSG_READ_CALL 0x00250001
#define MSG_HANGUP_CALL 0x00250002
#define MSG_HOLD_CALL 0x00250003
#define MSG_RESUME_CALL 0x00250004
#define MSG_QUERY_STATUS 0x00260001
#define MSG_REPORT_STATUS 0x00260002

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

/* ---- Status record (payload of MSG_REPORT_STATUS) ---------------------------------------------
 * A TolvaneStatusHeader, then nChannels TolvaneChannelStatus entries. Fixed layout on every
 * target: every int64_t lies at a multiple of 8 and both sizes are multiples of 8. A reader
 * checks nVersion and takes the two sizes from the header (a later version only appends fields
 * to either block, and raises nVersion when it changes one). Times are milliseconds of the
 * receiver's monotonic clock (CLOCK_MONOTONIC), to be compared with nNowMs; 0 means never.
 * Counters are 64-bit and run from the start of the service (a channel's from its first load;
 * a reload keeps the figures of every channel it keeps). */
#define TOLVANE_STATUS_VERSION 1
#define TOLVANE_STATUS_MAX_CHANNELS 128 /* entries in one record at most */

/* Why datagrams were refused: the index into anRefused. */
#define TOLVANE_REFUSED_SIZE 0    /* a size that cannot be RTP (refused before anything else) */
#define TOLVANE_REFUSED_SOURCE 1  /* a sender the channel does not take */
#define TOLVANE_REFUSED_AUTH 2    /* did not authenticate */
#define TOLVANE_REFUSED_REASONS 4 /* slots; the last is not used yet */

/* What a channel is doing (nState). */
#define TOLVANE_STATE_LISTENING 0 /* joined, no call */
#define TOLVANE_STATE_NOT_OPEN 1  /* no listen socket: nOpenErrno says why (0: not known) */
#define TOLVANE_STATE_INCOMING 2  /* a call reported, not read by the phone yet */
#define TOLVANE_STATE_TALKING 3   /* relayed to the phone */
#define TOLVANE_STATE_HELD 4      /* held by the phone */
#define TOLVANE_STATE_HUNG_UP 5   /* hung up by the phone; the stream is dropped until it ends */

/* Figures that both a channel and the whole service keep. */
typedef struct TolvaneStatusCounters {
    int64_t nReceived;      /* +0  datagrams taken from the listen socket (refused ones aside) */
    int64_t nReceivedBytes; /* +8 */
    int64_t nRelayed;       /* +16 datagrams sent on to the phone's loopback port */
    int64_t nRelayedBytes;  /* +24 */
    int64_t anRefused[TOLVANE_REFUSED_REASONS]; /* +32 by TOLVANE_REFUSED_* */
    int64_t nNotRtp;    /* +64 received without an RTP version 2 header (still handled) */
    int64_t nGaps;      /* +72 jumps forward in the RTP sequence number */
    int64_t nLost;      /* +80 sequence numbers never received (per stream: expected - got) */
    int64_t nDuplicate; /* +88 a sequence number received again */
    int64_t nLate;      /* +96 older than one already received (reordered) */
} TolvaneStatusCounters;

typedef struct TolvaneStatusHeader {
    int32_t nVersion;              /* +0  TOLVANE_STATUS_VERSION */
    int32_t nHeaderSize;           /* +4  sizeof(TolvaneStatusHeader) of the sender */
    int32_t nChannelSize;          /* +8  sizeof(TolvaneChannelStatus) of the sender */
    int32_t nChannels;             /* +12 entries that follow */
    int32_t nFirstIndex;           /* +16 listen index of the first entry */
    int32_t nTotalChannels;        /* +20 channels in the listen list */
    int64_t nNowMs;                /* +24 the monotonic clock when the record was made */
    int64_t nStartMs;              /* +32 the monotonic clock when the service's counters began */
    int64_t nWallMs;               /* +40 the wall clock (ms since 1970) when the record was made */
    TolvaneStatusCounters stTotal; /* +48 every channel since the start, removed ones included */
} TolvaneStatusHeader;

typedef struct TolvaneChannelStatus {
    int32_t nIndex;      /* +0  listen index */
    int32_t nPriority;   /* +4  configuration index (CALLDATA_OFF_PRIORITY) */
    int32_t nState;      /* +8  TOLVANE_STATE_* */
    int32_t nOpenErrno;  /* +12 errno of the last failed listen-socket open, else 0 */
    int32_t nCallId;     /* +16 the channel's call id */
    int32_t nCallStatus; /* +20 CALL_STATUS_* */
    int32_t nPort;       /* +24 multicast port */
    int32_t nTransPort;  /* +28 loopback port, -1 none */
    char szGroup[32];    /* +32 multicast group address */
    char szLabel[64];    /* +64 label */
    char szSender[32];   /* +128 address of the sender that opened the last call, "" none */
    uint32_t nSsrc;      /* +160 SSRC of the last RTP stream */
    int32_t
        nPayloadType; /* +164 payload type of the last RTP stream (its first datagram), -1 none */
    int64_t nCallStartMs;    /* +168 when the last call was opened (monotonic), 0 never */
    int64_t nLastDatagramMs; /* +176 when the last datagram was received (monotonic), 0 never */
    int32_t nJitterUs;  /* +184 RFC 3550 interarrival jitter of the last stream, microseconds */
    int32_t nClockRate; /* +188 RTP clock rate the jitter was measured in, Hz */
    TolvaneStatusCounters stCounters; /* +192 this channel */
} TolvaneChannelStatus;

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
