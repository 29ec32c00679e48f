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

int cfg_set_int(int section, int key, int value);           /* 0 */
int cfg_set_string(int section, int key, const char* text); /* 0; -1 when text is NULL */
int cfg_unset(int section, int key);                        /* 0 (also when it was unset) */
/* Forgets every value and the entry count. Returns 0. */
int cfg_clear(void);
/* Fixes what get_multicast_listen_num returns; a negative count goes back to the default,
 * which is one more than the highest entry i that has key 16*i+17 or 16*i+16 set in section
 * 19 (0 when none). Returns 0. */
int cfg_set_multicast_listen_num(int count);

/* Loads a configuration file (format in docs/configuration.md) and, only if the whole file
 * parses, replaces the store's content with it. The file is read through one descriptor and
 * must be a regular file (a link to one is followed) of at most 1 MiB; a FIFO or a device is
 * refused without waiting on it. The numbers of the sections whose values
 * differ from before are written to changed[0..*nChanged-1] (at most maxChanged; changed may
 * be NULL). 0 on success; -1 with a message "FILE:LINE: what is wrong" (or "FILE: reason")
 * in err when the file cannot be read or parsed, the store then unchanged. */
int cfg_load_file(const char* path, int* changed, int maxChanged, int* nChanged, char* err,
                  int errSize);

/* One setting of a file being loaded: its store section and key, its text, its line. */
typedef struct cfg_setting {
    int section;
    int key;
    const char* text;
    int line;
} cfg_setting;

/* A file that has parsed, as a check sees it before it may replace the store: every setting in
 * the order of the file (the "count" of [multicast] is not among them) and the sections that
 * have a header line in it, each once. Valid only during the check. */
typedef struct cfg_parsed {
    const char* path;
    const cfg_setting* settings;
    int nSettings;
    const int* sections;
    int nSections;
} cfg_parsed;

/* Judges a parsed file: 0 takes it; -1 refuses it, with the whole message (normally
 * "FILE:LINE: what is wrong") written to err (errSize bytes, NUL-terminated). */
typedef int (*cfg_check_fn)(void* ctx, const cfg_parsed* file, char* err, int errSize);

/* cfg_load_file, with check (when not NULL) called once the file has parsed and before it
 * replaces the store: a file that the check refuses leaves the store unchanged, and its
 * message is the error. Called on the caller's thread, with no lock of the store held. */
int cfg_load_file_checked(const char* path, cfg_check_fn check, void* ctx, int* changed,
                          int maxChanged, int* nChanged, char* err, int errSize);

#ifdef __cplusplus
}
#endif

#endif
