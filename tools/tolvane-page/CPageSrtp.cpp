/*
 * Turns RTP packets into SRTP in place through a libsrtp2 session. Open checks and decodes the key
 * text and creates the session, which Protect needs. When TOLVANE_HAVE_SRTP is not defined, both
 * methods return -1, Open with a reason.
 */
#include "CPageSrtp.h"

#include <cstring>

#include "SrtpKeyText.h"

#ifdef TOLVANE_HAVE_SRTP
#include <srtp2/srtp.h>
#endif

CPageSrtp::~CPageSrtp()
{
#ifdef TOLVANE_HAVE_SRTP
    if (m_pSession != nullptr) srtp_dealloc(static_cast<srtp_t>(m_pSession));
#endif
    // Writing through a volatile pointer keeps the compiler from dropping the wipe as a store to
    // an object that is about to die.
    volatile uint8_t* p = m_aKey;
    for (size_t i = 0; i < sizeof(m_aKey); ++i) p[i] = 0;
}

int CPageSrtp::Open(const std::string& strKey, bool bShortTag, std::string* pError)
{
    static const char kPrefix[] = "inline:";
    if (strKey.size() != 7 + kSrtpKeyTextLen || strKey.compare(0, 7, kPrefix) != 0) {
        *pError = "--srtp-key must be inline: and 40 base64 characters (key text not shown)";
        return -1;
    }
    if (SrtpDecodeKeyText(strKey.c_str() + 7, m_aKey) != 0) {
        *pError = "--srtp-key is not base64 (key text not shown)";
        return -1;
    }
#ifdef TOLVANE_HAVE_SRTP
    (void)srtp_init();  // a second call fails harmlessly
    srtp_policy_t stPolicy;
    std::memset(&stPolicy, 0, sizeof(stPolicy));
    if (bShortTag) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&stPolicy.rtp);
    } else {
        srtp_crypto_policy_set_rtp_default(&stPolicy.rtp);
    }
    srtp_crypto_policy_set_rtcp_default(&stPolicy.rtcp);
    // Matches whatever SSRC the outgoing packets carry, so Open need not be told the page's own.
    stPolicy.ssrc.type = ssrc_any_outbound;
    stPolicy.key = m_aKey;
    stPolicy.window_size = 128;
    srtp_t pSession = nullptr;
    if (srtp_create(&pSession, &stPolicy) != srtp_err_status_ok) {
        *pError = "libsrtp could not make an SRTP context";
        return -1;
    }
    m_pSession = pSession;
    return 0;
#else
    (void)bShortTag;
    *pError = "--srtp-key: this tolvane-page was built without SRTP (libsrtp2)";
    return -1;
#endif
}

int CPageSrtp::Protect(uint8_t* pPacket, int* pnLen, size_t nCapacity)
{
#ifdef TOLVANE_HAVE_SRTP
    // srtp_protect appends the tag without knowing the buffer's size, so the room is checked here:
    // a 172-byte packet needs a capacity of 188. Fewer than 12 bytes cannot hold the fixed RTP
    // header.
    if (m_pSession == nullptr || *pnLen < 12 ||
        static_cast<size_t>(*pnLen) + kMaxTrailer > nCapacity) {
        return -1;
    }
    return srtp_protect(static_cast<srtp_t>(m_pSession), pPacket, pnLen) == srtp_err_status_ok ? 0
                                                                                               : -1;
#else
    (void)pPacket;
    (void)pnLen;
    (void)nCapacity;
    return -1;
#endif
}
