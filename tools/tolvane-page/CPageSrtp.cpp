#include "CPageSrtp.h"

#include <cstring>

#ifdef TOLVANE_HAVE_SRTP
#include <srtp2/srtp.h>
#endif

namespace {

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

CPageSrtp::~CPageSrtp()
{
#ifdef TOLVANE_HAVE_SRTP
    if (m_pSession != nullptr) srtp_dealloc(static_cast<srtp_t>(m_pSession));
#endif
    volatile uint8_t* p = m_aKey;
    for (size_t i = 0; i < sizeof(m_aKey); ++i) p[i] = 0;
}

bool CPageSrtp::IsAvailable()
{
#ifdef TOLVANE_HAVE_SRTP
    return true;
#else
    return false;
#endif
}

int CPageSrtp::Open(const std::string& strKey, bool bShortTag, std::string* pError)
{
    static const char kPrefix[] = "inline:";
    if (strKey.size() != 7 + 40 || strKey.compare(0, 7, kPrefix) != 0) {
        *pError = "--srtp-key must be inline: and 40 base64 characters (key text not shown)";
        return -1;
    }
    for (size_t i = 0; i < 40; i += 4) {
        uint32_t nWord = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int nValue = Base64Value(strKey[7 + i + j]);
            if (nValue < 0) {
                *pError = "--srtp-key is not base64 (key text not shown)";
                return -1;
            }
            nWord = (nWord << 6) | static_cast<uint32_t>(nValue);
        }
        m_aKey[i / 4 * 3] = static_cast<uint8_t>(nWord >> 16);
        m_aKey[i / 4 * 3 + 1] = static_cast<uint8_t>(nWord >> 8);
        m_aKey[i / 4 * 3 + 2] = static_cast<uint8_t>(nWord);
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
