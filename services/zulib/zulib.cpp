// Internal: our implementation of the firmware utility library (declared in the platform header
// zulib.h). Every function is reentrant and keeps no state, so it is safe from every thread.
#include "zulib.h"

#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {

void* zu_memset(void* p, int c, int n)
{
    if (p != nullptr && n > 0) {
        memset(p, c, static_cast<size_t>(n));
    }
    return p;
}

void* zu_memcpy(void* dst, const void* src, int n)
{
    if (dst != nullptr && src != nullptr && n > 0) {
        memcpy(dst, src, static_cast<size_t>(n));
    }
    return dst;
}

int zu_strcpy_s(char* dst, int dstSize, const char* src)
{
    if (dst == nullptr || dstSize <= 0) {
        return -1;
    }
    if (src == nullptr) {
        dst[0] = '\0';
        return -1;
    }
    // Never reads src past dstSize bytes: src need not be terminated within reach.
    size_t nMax = static_cast<size_t>(dstSize);
    size_t nLen = strnlen(src, nMax);
    int nRet = 0;
    if (nLen >= nMax) {
        nLen = nMax - 1;
        nRet = -1;
    }
    memcpy(dst, src, nLen);
    dst[nLen] = '\0';
    return nRet;
}

int zu_strlen(const char* s)
{
    if (s == nullptr) {
        return 0;
    }
    size_t nLen = strlen(s);
    // The interface counts in int; a text longer than that is reported at the int limit.
    return nLen > 0x7fffffffu ? 0x7fffffff : static_cast<int>(nLen);
}

int zu_strcmp(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : 1;
    }
    return strcmp(a, b);
}

int zu_strcasecmp(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : 1;
    }
    // ASCII only, whatever the process locale is.
    for (;; ++a, ++b) {
        int nA = static_cast<unsigned char>(*a);
        int nB = static_cast<unsigned char>(*b);
        if (nA >= 'A' && nA <= 'Z') {
            nA += 'a' - 'A';
        }
        if (nB >= 'A' && nB <= 'Z') {
            nB += 'a' - 'A';
        }
        if (nA != nB || nA == 0) {
            return nA - nB;
        }
    }
}

char* zu_strchr(const char* s, int c)
{
    if (s == nullptr) {
        return nullptr;
    }
    return const_cast<char*>(strchr(s, c));
}

int zu_str_isdigit(const char* s)
{
    if (s == nullptr) {
        return 0;
    }
    if (*s == '-') {
        ++s;
    }
    if (*s == '\0') {
        return 0;
    }
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') {
            return 0;
        }
    }
    return 1;
}

int zu_str_isempty(const char* s)
{
    return (s == nullptr || s[0] == '\0') ? 1 : 0;
}

int zu_thread_gettid(void)
{
    return static_cast<int>(syscall(SYS_gettid));
}

}  // extern "C"
