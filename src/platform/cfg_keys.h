/*
 * Internal: where the configuration store keeps what the library reads, for the library, our
 * store (services/cfg), the host's checks and the tools. The section numbers are the public
 * header's (CFG_SECTION_MULTICAST, CFG_SECTION_NETWORK).
 *
 * Section CFG_SECTION_MULTICAST holds its entries in blocks of CFG_ENTRY_KEYS keys: entry i's
 * settings are the keys CFG_ENTRY_KEY(i, CFG_ENTRY_*), from 16 * i + 16 (label) to 16 * i + 21
 * (SRTP suite). The keys below 16 belong to the section as a whole.
 */
#ifndef TOLVANE_PLATFORM_CFG_KEYS_H
#define TOLVANE_PLATFORM_CFG_KEYS_H

#include <limits.h>

#include "tolvane/tolvane.h"

#define CFG_ENTRY_KEYS 16
#define CFG_ENTRY_KEY(i, offset) (CFG_ENTRY_KEYS * (i) + (offset))
/* The settings of one entry, by offset ("label.N", ... in the configuration file). */
#define CFG_ENTRY_LABEL 16    /* the channel's label */
#define CFG_ENTRY_CHANNEL 17  /* "group:port"; an entry without it is no channel */
#define CFG_ENTRY_SOURCE 18   /* source filter "ADDR[,ADDR...]" */
#define CFG_ENTRY_SRTP_KEY 19 /* SRTP master keys "inline:BASE64 [inline:BASE64]" */
#define CFG_ENTRY_CONTROL 20  /* control address "group:port", where a sender ends its page */
#define CFG_ENTRY_SUITE 21    /* SRTP suite */
/* How many entries the library reads at the most: entries 0 to CFG_ENTRY_COUNT_MAX - 1. */
#define CFG_ENTRY_COUNT_MAX 1024
/* The highest entry index whose every key still fits in an int. */
#define CFG_ENTRY_MAX_INDEX ((INT_MAX - CFG_ENTRY_SUITE) / CFG_ENTRY_KEYS)

/* Section CFG_SECTION_MULTICAST, key 1 ("recv_buffer" in the file): the receive buffer asked for
 * every listen socket, in bytes (SO_RCVBUF, which the kernel bounds by net.core.rmem_max); 0
 * leaves the system's default. Without the key the library asks for CFG_RECV_BUFFER_DEFAULT. */
#define CFG_KEY_RECV_BUFFER 1
#define CFG_RECV_BUFFER_DEFAULT 1048576
#define CFG_RECV_BUFFER_MAX 16777216

/* Section CFG_SECTION_NETWORK ("up" and "ip" in the file). */
#define CFG_NETWORK_KEY_UP 5  /* non-zero while the network is up */
#define CFG_NETWORK_KEY_IP 21 /* the phone's IPv4 address, as text */

#endif
