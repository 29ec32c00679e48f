/*
 * Internal: the firmware configuration store (libcfg) as the library uses it. Declarations only.
 * Values are kept by (section, key); reads are safe from every thread.
 */
#ifndef TOLVANE_PLATFORM_CFG_H
#define TOLVANE_PLATFORM_CFG_H

/* The section numbers (public header) and the keys the library reads from them. */
#include "cfg_keys.h"

#ifdef __cplusplus
extern "C" {
#endif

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
