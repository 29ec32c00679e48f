/*
 * Internal: the firmware utility library (libzulib) as the library uses it. Declarations only;
 * the firmware provides the implementation, and services/zulib is ours for host builds.
 * Every integer is a 32-bit int so that the real library links in its place.
 */
#ifndef TOLVANE_PLATFORM_ZULIB_H
#define TOLVANE_PLATFORM_ZULIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Fills n bytes of p with c. n <= 0 does nothing. Returns p. */
void* zu_memset(void* p, int c, int n);
/* Copies n bytes from src to dst (not overlapping). n <= 0 does nothing. Returns dst. */
void* zu_memcpy(void* dst, const void* src, int n);
/* Copies src into dst, at most dstSize - 1 characters and a NUL; nothing is written past
 * dstSize. A src that does not fit is cut. 0 when the whole text fitted, -1 when it was cut or
 * an argument is unusable (dst NULL or dstSize <= 0 writes nothing; src NULL gives ""). */
int zu_strcpy_s(char* dst, int dstSize, const char* src);
/* Length of s in bytes; 0 for NULL. */
int zu_strlen(const char* s);
/* 0 when a and b are equal (NULL equals only NULL), else non-zero. */
int zu_strcmp(const char* a, const char* b);
/* 0 when a and b are equal ignoring ASCII letter case, else non-zero. */
int zu_strcasecmp(const char* a, const char* b);
/* First occurrence of c in s, or NULL (also for s NULL). */
char* zu_strchr(const char* s, int c);
/* Non-zero when s is an optional leading '-' followed by one or more decimal digits and
 * nothing else ("-1", "42"); 0 otherwise ("", "-", "4a", "+4", " 4", NULL). */
int zu_str_isdigit(const char* s);
/* Non-zero when s is NULL or empty. */
int zu_str_isempty(const char* s);
/* The calling thread's kernel thread id. */
int zu_thread_gettid(void);

#ifdef __cplusplus
}
#endif

#endif
