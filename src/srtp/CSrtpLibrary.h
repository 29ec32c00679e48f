// Internal: CSrtpLibrary, the entry points of libsrtp2, loaded when the first keyed channel needs
// them.
//
// The library (and, in Debian's build, the crypto libraries under it) is mapped with dlopen on
// the first Get, not when libtolvane is loaded: a receiver without keyed channels never maps it,
// and none of its relocated data, about 100 KiB of private memory per process, is made. Loaded
// at most once per process and never unloaded, so the pointers stay valid for the process's
// life. Thread-safe: the load runs once (pthread_once), whichever thread asks first.
// Only in a build with SRTP (TOLVANE_HAVE_SRTP).
#ifndef TOLVANE_SRTP_CSRTPLIBRARY_H
#define TOLVANE_SRTP_CSRTPLIBRARY_H

#include <srtp2/srtp.h>

class CSrtpLibrary {
public:
    struct Api {
        decltype(&srtp_init) pInit;
        decltype(&srtp_create) pCreate;
        decltype(&srtp_dealloc) pDealloc;
        decltype(&srtp_unprotect) pUnprotect;
        decltype(&srtp_add_stream) pAddStream;
        decltype(&srtp_remove_stream) pRemoveStream;
        decltype(&srtp_set_stream_roc) pSetStreamRoc;
        decltype(&srtp_crypto_policy_set_rtp_default) pPolicyRtpDefault;
        decltype(&srtp_crypto_policy_set_rtcp_default) pPolicyRtcpDefault;
        decltype(&srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32) pPolicy32;
    };

    // Every entry point, with srtp_init called once; NULL when the library cannot be loaded or
    // lacks one of them (logged once, with the loader's reason, under pTag).
    static const Api* Get(const char* pTag);
};

#endif
