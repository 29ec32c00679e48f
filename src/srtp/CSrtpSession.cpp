#include "CSrtpSession.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

#include "SrtpKeyText.h"
#include "zulog.h"

#ifdef TOLVANE_HAVE_SRTP
#include "CSrtpLibrary.h"
#endif

namespace {

const char kInlinePrefix[] = "inline:";
const size_t kInlinePrefixLen = sizeof(kInlinePrefix) - 1;
// The smallest SRTP datagram: a 12-byte RTP header and a 32-bit tag.
const int32_t kMinSrtpLen = 16;

// Wipes key material so that the compiler cannot drop the stores as dead.
void Wipe(void* pData, size_t nSize)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(pData);
    for (size_t i = 0; i < nSize; ++i) p[i] = 0;
}

#ifdef TOLVANE_HAVE_SRTP
int64_t MonotonicMs()
{
    struct timespec stNow;
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    return static_cast<int64_t>(stNow.tv_sec) * 1000 + stNow.tv_nsec / 1000000;
}

// Every session has been made by Create, which had the library's entry points: Api() is then
// never NULL.
const CSrtpLibrary::Api& Api()
{
    return *CSrtpLibrary::Get(nullptr);
}

void FillPolicy(srtp_policy_t* pPolicy, int32_t nSuite, uint8_t* pKey)
{
    memset(pPolicy, 0, sizeof(*pPolicy));
    if (nSuite == CSrtpSession::kSuite32) {
        Api().pPolicy32(&pPolicy->rtp);
    } else {
        Api().pPolicyRtpDefault(&pPolicy->rtp);
    }
    Api().pPolicyRtcpDefault(&pPolicy->rtcp);
    pPolicy->ssrc.type = ssrc_any_inbound;
    pPolicy->key = pKey;
    pPolicy->window_size = 128;
    pPolicy->allow_repeat_tx = 0;
    pPolicy->next = nullptr;
}
#endif

}  // namespace

int32_t CSrtpSession::IsAvailable()
{
#ifdef TOLVANE_HAVE_SRTP
    return 1;
#else
    return 0;
#endif
}

int32_t CSrtpSession::ParseKeys(const char* pText, uint8_t aKeys[kMaxKeys][kKeySaltSize],
                                int32_t* pnKeys)
{
    if (pText == nullptr || aKeys == nullptr || pnKeys == nullptr) return -1;
    *pnKeys = 0;
    const char* p = pText;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        if (*pnKeys == kMaxKeys || strncmp(p, kInlinePrefix, kInlinePrefixLen) != 0) return -1;
        p += kInlinePrefixLen;
        size_t nLen = 0;
        while (p[nLen] != '\0' && p[nLen] != ' ' && p[nLen] != '\t') ++nLen;
        if (nLen != kSrtpKeyTextLen || SrtpDecodeKeyText(p, aKeys[*pnKeys]) != 0) return -1;
        ++*pnKeys;
        p += nLen;
    }
    return *pnKeys > 0 ? 0 : -1;
}

int32_t CSrtpSession::ParseSuite(const char* pText, int32_t* pnSuite)
{
    if (pText == nullptr || pnSuite == nullptr) return -1;
    if (pText[0] == '\0' || strcmp(pText, "AES_CM_128_HMAC_SHA1_80") == 0) {
        *pnSuite = kSuite80;
        return 0;
    }
    if (strcmp(pText, "AES_CM_128_HMAC_SHA1_32") == 0) {
        *pnSuite = kSuite32;
        return 0;
    }
    return -1;
}

CSrtpSession* CSrtpSession::Create(const uint8_t aKeys[][kKeySaltSize], int32_t nKeys,
                                   int32_t nSuite, const char* pTag)
{
    if (aKeys == nullptr || nKeys < 1 || nKeys > kMaxKeys ||
        (nSuite != kSuite80 && nSuite != kSuite32) || pTag == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", pTag != nullptr ? pTag : "Create",
                   __LINE__);
        return nullptr;
    }
#ifdef TOLVANE_HAVE_SRTP
    if (CSrtpLibrary::Get(pTag) == nullptr) return nullptr;  // logged once, with the reason
    CSrtpSession* pSession = new (std::nothrow) CSrtpSession();
    if (pSession == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "No memory for the SRTP session", pTag, __LINE__);
        return nullptr;
    }
    memcpy(pSession->m_aKeys, aKeys, static_cast<size_t>(nKeys) * kKeySaltSize);
    pSession->m_nKeys = nKeys;
    pSession->m_nSuite = nSuite;
    if (pSession->Reset() != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "SRTP session could not be created", pTag, __LINE__);
        delete pSession;
        return nullptr;
    }
    return pSession;
#else
    zu_log_err(TOLVANE_LOG_PREFIX "Keyed channel refused: built without SRTP", pTag, __LINE__);
    return nullptr;
#endif
}

CSrtpSession::~CSrtpSession()
{
    for (int32_t k = 0; k < kMaxKeys; ++k) Close(k);
    Wipe(m_aKeys, sizeof(m_aKeys));
}

int32_t CSrtpSession::Open(int32_t nKey)
{
#ifdef TOLVANE_HAVE_SRTP
    srtp_policy_t stPolicy;
    FillPolicy(&stPolicy, m_nSuite, m_aKeys[nKey]);
    srtp_t pSession = nullptr;
    const srtp_err_status_t nStatus = Api().pCreate(&pSession, &stPolicy);
    Wipe(&stPolicy, sizeof(stPolicy));
    if (nStatus != srtp_err_status_ok) return -1;
    m_apSession[nKey] = pSession;
    return 0;
#else
    (void)nKey;
    return -1;
#endif
}

void CSrtpSession::Close(int32_t nKey)
{
#ifdef TOLVANE_HAVE_SRTP
    if (m_apSession[nKey] != nullptr) Api().pDealloc(static_cast<srtp_t>(m_apSession[nKey]));
#endif
    m_apSession[nKey] = nullptr;
}

int32_t CSrtpSession::Reset()
{
    int32_t nResult = 0;
    for (int32_t k = 0; k < m_nKeys; ++k) {
        Close(k);
        if (Open(k) != 0) nResult = -1;
    }
    m_bAuthenticated = false;
    m_nLastSearchMs = -1;
    return nResult;
}

int32_t CSrtpSession::Unprotect(void* pBuf, int32_t* pnLen)
{
    if (pBuf == nullptr || pnLen == nullptr || *pnLen < kMinSrtpLen) return -1;
#ifdef TOLVANE_HAVE_SRTP
    // The tag is checked before anything is decrypted, so a refused datagram is left as it came
    // and the next key sees the same bytes.
    for (int32_t k = 0; k < m_nKeys; ++k) {
        if (m_apSession[k] == nullptr) continue;
        int nLen = *pnLen;
        if (Api().pUnprotect(static_cast<srtp_t>(m_apSession[k]), pBuf, &nLen) ==
            srtp_err_status_ok) {
            m_bAuthenticated = true;
            *pnLen = nLen;
            return 0;
        }
    }
    if (!m_bAuthenticated) return SearchRoc(pBuf, pnLen);
#endif
    return -1;
}

// A receiver that joins late learns a stream at rollover counter 0, and every datagram of a
// sender whose sequence number has wrapped then fails. The search adds a stream for the
// datagram's SSRC and tries rollover counters 1, 2, ... on a copy, keeping the stream at the
// first that authenticates. Each try costs one tag computation; the interval bounds what a
// flood of forged datagrams can make the listen thread spend.
int32_t CSrtpSession::SearchRoc(void* pBuf, int32_t* pnLen)
{
#ifdef TOLVANE_HAVE_SRTP
    const int64_t nNowMs = MonotonicMs();
    if (m_nLastSearchMs >= 0 && nNowMs - m_nLastSearchMs < kRocSearchIntervalMs) return -1;
    m_nLastSearchMs = nNowMs;
    const uint8_t* pBytes = static_cast<const uint8_t*>(pBuf);
    uint32_t nSsrc = 0;
    memcpy(&nSsrc, pBytes + 8, sizeof(nSsrc));
    nSsrc = ntohl(nSsrc);
    const size_t nSize = static_cast<size_t>(*pnLen);
    uint8_t* pCopy = static_cast<uint8_t*>(malloc(nSize));
    if (pCopy == nullptr) return -1;
    int32_t nResult = -1;
    for (int32_t k = 0; k < m_nKeys && nResult != 0; ++k) {
        srtp_t pSession = static_cast<srtp_t>(m_apSession[k]);
        if (pSession == nullptr) continue;
        srtp_policy_t stPolicy;
        FillPolicy(&stPolicy, m_nSuite, m_aKeys[k]);
        stPolicy.ssrc.type = ssrc_specific;
        stPolicy.ssrc.value = nSsrc;
        Api().pRemoveStream(pSession, htonl(nSsrc));
        const srtp_err_status_t nAdd = Api().pAddStream(pSession, &stPolicy);
        Wipe(&stPolicy, sizeof(stPolicy));
        if (nAdd != srtp_err_status_ok) continue;
        for (uint32_t nRoc = 1; nRoc <= kMaxRocSearch; ++nRoc) {
            if (Api().pSetStreamRoc(pSession, nSsrc, nRoc) != srtp_err_status_ok) break;
            memcpy(pCopy, pBuf, nSize);
            int nLen = *pnLen;
            if (Api().pUnprotect(pSession, pCopy, &nLen) == srtp_err_status_ok) {
                memcpy(pBuf, pCopy, static_cast<size_t>(nLen));
                *pnLen = nLen;
                m_bAuthenticated = true;
                nResult = 0;
                break;
            }
        }
        if (nResult != 0) Api().pRemoveStream(pSession, htonl(nSsrc));
    }
    free(pCopy);
    return nResult;
#else
    (void)pBuf;
    (void)pnLen;
    return -1;
#endif
}
