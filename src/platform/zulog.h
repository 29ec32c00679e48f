/*
 * Internal: the firmware logger (libzulog) as the library uses it. Declarations only.
 * Safe from every thread; each call writes one whole line.
 */
#ifndef TOLVANE_PLATFORM_ZULOG_H
#define TOLVANE_PLATFORM_ZULOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels: a line is written when its level is at most the current level. */
#define ZU_LOG_LEVEL_NONE 0
#define ZU_LOG_LEVEL_ERR 1
#define ZU_LOG_LEVEL_WARN 2
#define ZU_LOG_LEVEL_INFO 3
#define ZU_LOG_LEVEL_DEBUG 4

int zu_log_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int zu_log_warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int zu_log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int zu_log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Sets the current level; values below 0 count as 0, above 4 as 4. Returns 0. */
int zu_log_reset_level(int level);

#ifdef __cplusplus
}
#endif

/* Every line but the version banner starts with this prefix, filled with the tag (the name of
 * the function that logs) and the source line. */
#define TOLVANE_LOG_PREFIX "[%s-%d]: "

#endif
