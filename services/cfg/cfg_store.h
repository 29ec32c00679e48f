/*
 * Public (to hosts, tools and tests; never included by the library): writing our configuration
 * store and loading it from a file. The library only reads, through the platform header.
 * Thread-safe: readers see either the old or the new value of a key, never a torn one.
 */
#ifndef TOLVANE_SERVICES_CFG_STORE_H
#define TOLVANE_SERVICES_CFG_STORE_H

#ifdef __cplusplus
extern "C" {
#endif

int cfg_set_int(int section, int key, int value);            /* 0 */
int cfg_set_string(int section, int key, const char* text);  /* 0; -1 when text is NULL */
int cfg_unset(int section, int key);                         /* 0 (also when it was unset) */
/* Forgets every value and the entry count. Returns 0. */
int cfg_clear(void);
/* Fixes what get_multicast_listen_num returns; a negative count goes back to the default,
 * which is one more than the highest entry i that has key 16*i+17 or 16*i+16 set in section
 * 19 (0 when none). Returns 0. */
int cfg_set_multicast_listen_num(int count);

/* Loads a configuration file (format in docs/configuration.md) and, only if the whole file
 * parses, replaces the store's content with it. The numbers of the sections whose values
 * differ from before are written to changed[0..*nChanged-1] (at most maxChanged; changed may
 * be NULL). 0 on success; -1 with a message "FILE:LINE: what is wrong" (or "FILE: reason")
 * in err when the file cannot be read or parsed, the store then unchanged. */
int cfg_load_file(const char* path, int* changed, int maxChanged, int* nChanged, char* err,
                  int errSize);

#ifdef __cplusplus
}
#endif

#endif
