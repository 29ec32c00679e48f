// libtolvane-bench-alloc.so: a counting allocator for the benchmarks, loaded with LD_PRELOAD.
//
// Interposes the C allocation functions (operator new reaches them through malloc) and counts
// every call that allocates: malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign,
// valloc and pvalloc; frees are counted apart. The work itself is done by glibc's own
// __libc_* entry points, so nothing else changes.
//
// The counts live in a file named by TOLVANE_ALLOC_COUNTER, mapped shared, so that another
// process (the load generator) reads them at any moment: bytes 0-7 allocations, 8-15 frees,
// both uint64 in host order, updated atomically. Calls made before the file is mapped (the
// dynamic loader's and libc's own start-up) are counted in a private fallback and copied over.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t nSize);
void* __libc_calloc(size_t nCount, size_t nSize);
void* __libc_realloc(void* pOld, size_t nSize);
void* __libc_memalign(size_t nAlign, size_t nSize);
void* __libc_valloc(size_t nSize);
void* __libc_pvalloc(size_t nSize);
void __libc_free(void* pMem);
}

namespace {

uint64_t g_aFallback[2];
uint64_t* g_pCounts = g_aFallback;  // [0] allocations, [1] frees

inline void Count(int nWhich)
{
    __atomic_fetch_add(&g_pCounts[nWhich], 1, __ATOMIC_RELAXED);
}

__attribute__((constructor)) void MapCounterFile()
{
    const char* pPath = getenv("TOLVANE_ALLOC_COUNTER");
    if (pPath == nullptr || pPath[0] == '\0') return;
    int nFd = open(pPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (nFd < 0) return;
    if (ftruncate(nFd, 4096) != 0) {
        close(nFd);
        return;
    }
    void* pMap = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, nFd, 0);
    close(nFd);
    if (pMap == MAP_FAILED) return;
    uint64_t* pShared = static_cast<uint64_t*>(pMap);
    pShared[0] = __atomic_load_n(&g_aFallback[0], __ATOMIC_RELAXED);
    pShared[1] = __atomic_load_n(&g_aFallback[1], __ATOMIC_RELAXED);
    __atomic_store_n(&g_pCounts, pShared, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" {

void* malloc(size_t nSize)
{
    Count(0);
    return __libc_malloc(nSize);
}

void* calloc(size_t nCount, size_t nSize)
{
    Count(0);
    return __libc_calloc(nCount, nSize);
}

void* realloc(void* pOld, size_t nSize)
{
    Count(0);
    return __libc_realloc(pOld, nSize);
}

void* memalign(size_t nAlign, size_t nSize)
{
    Count(0);
    return __libc_memalign(nAlign, nSize);
}

void* aligned_alloc(size_t nAlign, size_t nSize)
{
    Count(0);
    return __libc_memalign(nAlign, nSize);
}

int posix_memalign(void** ppMem, size_t nAlign, size_t nSize)
{
    Count(0);
    if (nAlign < sizeof(void*) || (nAlign & (nAlign - 1)) != 0) return 22;  // EINVAL
    void* pMem = __libc_memalign(nAlign, nSize);
    if (pMem == nullptr) return 12;  // ENOMEM
    *ppMem = pMem;
    return 0;
}

void* valloc(size_t nSize)
{
    Count(0);
    return __libc_valloc(nSize);
}

void* pvalloc(size_t nSize)
{
    Count(0);
    return __libc_pvalloc(nSize);
}

void free(void* pMem)
{
    if (pMem != nullptr) Count(1);
    __libc_free(pMem);
}

}  // extern "C"
