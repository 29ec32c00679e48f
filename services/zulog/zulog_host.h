/*
 * Public (to hosts and tools, never included by the library): how a host process sets up our
 * logger. Without any call, lines go to stderr as "YYYY-MM-DD HH:MM:SS.mmm LEVEL text" at level
 * ZU_LOG_LEVEL_DEBUG.
 */
#ifndef TOLVANE_SERVICES_ZULOG_HOST_H
#define TOLVANE_SERVICES_ZULOG_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Current level (ZU_LOG_LEVEL_* of the platform header). */
int zu_log_get_level(void);
/* Sends every line to syslog (facility daemon, with ident) instead of stderr when on != 0;
 * back to stderr when on == 0. ident may be NULL ("tolvane"). Returns 0. */
int zu_log_use_syslog(int on, const char* ident);
/* Name of a level ("ERROR", "WARN", "INFO", "DEBUG"), or NULL. */
const char* zu_log_level_name(int level);
/* Parses "error", "warn", "info", "debug" (any case) or a digit 0..4; -1 if unknown. */
int zu_log_parse_level(const char* text);

#ifdef __cplusplus
}
#endif

#endif
