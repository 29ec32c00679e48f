#include "CSrtpLibrary.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "zulog.h"

namespace {

pthread_once_t g_onceLoad = PTHREAD_ONCE_INIT;
CSrtpLibrary::Api g_stApi;
// Set, with release, once every entry point is in g_stApi: a Get that sees it needs no once.
std::atomic<bool> g_bLoaded(false);
// The tag of the caller whose Get runs the load (Load runs on that thread).
thread_local const char* t_pLoadTag = "Get";

template <typename T>
bool Resolve(void* pHandle, const char* pName, T* pFn)
{
    *pFn = reinterpret_cast<T>(dlsym(pHandle, pName));
    return *pFn != nullptr;
}

void Load()
{
    void* pHandle = dlopen(TOLVANE_SRTP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr) {
        const char* pWhy = dlerror();
        zu_log_err(TOLVANE_LOG_PREFIX "Cannot load the SRTP library %s: %s", t_pLoadTag, __LINE__,
                   TOLVANE_SRTP_SONAME, pWhy != nullptr ? pWhy : "unknown reason");
        return;
    }
    CSrtpLibrary::Api& stApi = g_stApi;
    if (!Resolve(pHandle, "srtp_init", &stApi.pInit) ||
        !Resolve(pHandle, "srtp_create", &stApi.pCreate) ||
        !Resolve(pHandle, "srtp_dealloc", &stApi.pDealloc) ||
        !Resolve(pHandle, "srtp_unprotect", &stApi.pUnprotect) ||
        !Resolve(pHandle, "srtp_add_stream", &stApi.pAddStream) ||
        !Resolve(pHandle, "srtp_remove_stream", &stApi.pRemoveStream) ||
        !Resolve(pHandle, "srtp_set_stream_roc", &stApi.pSetStreamRoc) ||
        !Resolve(pHandle, "srtp_crypto_policy_set_rtp_default", &stApi.pPolicyRtpDefault) ||
        !Resolve(pHandle, "srtp_crypto_policy_set_rtcp_default", &stApi.pPolicyRtcpDefault) ||
        !Resolve(pHandle, "srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32", &stApi.pPolicy32)) {
        zu_log_err(TOLVANE_LOG_PREFIX "The SRTP library %s lacks an entry point", t_pLoadTag,
                   __LINE__, TOLVANE_SRTP_SONAME);
        return;  // left loaded: it may be the host's own copy, which it still uses
    }
    // A host that uses the library too may have initialised it already, and a second srtp_init
    // then fails although the library works: its result is not acted on, and a library that
    // really cannot work fails srtp_create instead.
    (void)stApi.pInit();
    g_bLoaded.store(true, std::memory_order_release);
}

}  // namespace

const CSrtpLibrary::Api* CSrtpLibrary::Get(const char* pTag)
{
    if (g_bLoaded.load(std::memory_order_acquire)) return &g_stApi;
    if (pTag != nullptr) t_pLoadTag = pTag;
    pthread_once(&g_onceLoad, Load);
    return g_bLoaded.load(std::memory_order_acquire) ? &g_stApi : nullptr;
}
