// Internal: CSrtpSession, the SRTP receive state of one keyed channel (pre-shared master keys,
// no key exchange). It authenticates and decrypts each datagram in place, so that what the
// channel relays is plain RTP and the phone needs no key.
//
// One object per keyed channel, owned by its listen node. Not thread-safe: every member is
// called with CTolvaneHandle's resource lock held, like the node that holds it.
// Secrets: the key material lives only inside the object (and the SRTP library's contexts); it
// is wiped when the object is destroyed, and no member ever logs it or any text it came from.
// Built without libsrtp2 (TOLVANE_HAVE_SRTP undefined), IsAvailable is 0 and Create fails, so
// that a keyed channel is refused rather than heard unauthenticated.
#ifndef TOLVANE_SRTP_CSRTPSESSION_H
#define TOLVANE_SRTP_CSRTPSESSION_H

#include <stdint.h>

#include "SrtpKeyText.h"

class CSrtpSession {
public:
    // Crypto suites: AES_CM_128_HMAC_SHA1_80 (the default) and AES_CM_128_HMAC_SHA1_32.
    static constexpr int32_t kSuite80 = 0;
    static constexpr int32_t kSuite32 = 1;
    // Two keys, so that a key can be rotated without a window in which either side is silent.
    static constexpr int32_t kMaxKeys = 2;
    // A 16-byte master key followed by its 14-byte master salt.
    static constexpr int32_t kKeySaltSize = static_cast<int32_t>(kSrtpKeySaltLen);

    // 1 when this build can authenticate SRTP, 0 otherwise.
    static int32_t IsAvailable();
    // Parses "inline:BASE64" or "inline:A inline:B" (SDES inline form; an optional "|..."
    // lifetime or MKI part after the base64 is refused) into aKeys, *pnKeys keys. 0, or -1
    // (nothing usable; aKeys may hold partial material the caller must wipe). Logs nothing.
    static int32_t ParseKeys(const char* pText, uint8_t aKeys[kMaxKeys][kKeySaltSize],
                             int32_t* pnKeys);
    // "" or "AES_CM_128_HMAC_SHA1_80" gives kSuite80, "AES_CM_128_HMAC_SHA1_32" kSuite32. 0 or -1.
    static int32_t ParseSuite(const char* pText, int32_t* pnSuite);
    // A session with nKeys (1 or 2) keys, or NULL (bad arguments, no memory, no SRTP in this
    // build; logged under pTag without any key material). The caller owns the object.
    static CSrtpSession* Create(const uint8_t aKeys[][kKeySaltSize], int32_t nKeys, int32_t nSuite,
                                const char* pTag);
    ~CSrtpSession();

    // Authenticates datagram pBuf of *pnLen bytes with any of the keys (any SSRC) and decrypts
    // it in place: 0 with *pnLen the length of the plain RTP datagram. -1 when it does not
    // authenticate (no tag, wrong key, forged, replayed inside the window, too short); the
    // datagram is then not to be used, and this member has logged nothing. While no datagram has
    // authenticated since the last Reset, a failed datagram is also tried at the next rollover
    // counters (a receiver that joins a stream whose sequence number has wrapped), at most one
    // such search per kRocSearchIntervalMs.
    int32_t Unprotect(void* pBuf, int32_t* pnLen);
    // Forgets every stream (replay windows, rollover counters), keeping the keys: the next
    // sender, or the same one restarted with its SSRC, starts afresh. 0, or -1 when the state
    // could not be rebuilt (every datagram is then refused until a Reset succeeds).
    int32_t Reset();

    // Rollover counters tried by a search: 1 to kMaxRocSearch.
    static constexpr uint32_t kMaxRocSearch = 64;
    static constexpr int64_t kRocSearchIntervalMs = 200;

private:
    CSrtpSession() {}
    CSrtpSession(const CSrtpSession&) = delete;
    CSrtpSession& operator=(const CSrtpSession&) = delete;

    int32_t Open(int32_t nKey);
    void Close(int32_t nKey);
    int32_t SearchRoc(void* pBuf, int32_t* pnLen);

    uint8_t m_aKeys[kMaxKeys][kKeySaltSize] = {};
    int32_t m_nKeys = 0;
    int32_t m_nSuite = kSuite80;
    void* m_apSession[kMaxKeys] = {};  // srtp_t of each key, NULL when not open
    bool m_bAuthenticated = false;     // a datagram has authenticated since the last Reset
    int64_t m_nLastSearchMs = -1;
};

#endif
