/*
 * Internal: the firmware configuration store (libcfg) as the library uses it. Declarations only.
 * Values are kept by (section, key); reads are safe from every thread.
 */
#ifndef TOLVANE_PLATFORM_CFG_H
#define TOLVANE_PLATFORM_CFG_H

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CFG_SECTION_MULTICAST
#define CFG_SECTION_MULTICAST 19
#endif
#ifndef CFG_SECTION_NETWORK
#define CFG_SECTION_NETWORK 29
#endif
/* Section 19, key 1 ("recv_buffer" in the file): the receive buffer asked for every listen
 * socket, in bytes (SO_RCVBUF, which the kernel bounds by net.core.rmem_max); 0 leaves the
 * system's default. Without the key the library asks for CFG_RECV_BUFFER_DEFAULT. */
#define CFG_KEY_RECV_BUFFER 1
#define CFG_RECV_BUFFER_DEFAULT 1048576
#define CFG_RECV_BUFFER_MAX 16777216

/* The stored integer, or def when the key holds none (or holds no integer). */
int cfg_get_int(int section, int key, int def);
/* Writes the stored text, or def when the key holds none, into buf, NUL-terminated within
 * size bytes (cut if longer). 0 on success, -1 when buf is NULL or size <= 0. */
int cfg_get_string(int section, int key, char* buf, int size, const char* def);
/* Number of configured multicast listen entries; entries are numbered 0 to that number - 1. */
int get_multicast_listen_num(void);

#ifdef __cplusplus
}
#endif

#endif
