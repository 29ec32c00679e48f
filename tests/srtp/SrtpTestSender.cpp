/*
 * Makes repeatable key bytes and plain RTP packets, then turns the packets into SRTP through a
 * libsrtp session. One key can feed both the inline text and the session, so a receiver given that
 * text shares the sender's key. The constructor fixes key, suite, SSRC and starting rollover
 * counter; each Protect call then advances that one stream, so packet order matters. If the
 * session cannot be created, Protect returns empty.
 */
#include "SrtpTestSender.h"

#include <arpa/inet.h>
#include <srtp2/srtp.h>

#include <cstring>

Bytes TestKey(int nSeed)
{
    Bytes v(30);
    // The cast keeps the low 8 bits: seed 9 starts at 280, stored as 24.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(nSeed * 31 + i * 7 + 1);
    return v;
}

std::string InlineKey(const Bytes& vKey)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s = "inline:";
    // Three bytes become four characters, so 30 give 40 without padding; leftover bytes of any
    // other length would be dropped.
    for (size_t i = 0; i + 2 < vKey.size(); i += 3) {
        uint32_t n = (vKey[i] << 16) | (vKey[i + 1] << 8) | vKey[i + 2];
        for (int j = 3; j >= 0; --j) s += kAlphabet[(n >> (6 * j)) & 63];
    }
    return s;
}

Bytes PlainRtp(uint16_t nSeq, uint32_t nSsrc, int nPayload)
{
    Bytes v(12 + nPayload);
    v[0] = 0x80;
    v[1] = 0;
    v[2] = static_cast<uint8_t>(nSeq >> 8);
    v[3] = static_cast<uint8_t>(nSeq);
    uint32_t nTs = htonl(160u * nSeq);
    std::memcpy(&v[4], &nTs, 4);
    uint32_t nNetSsrc = htonl(nSsrc);
    std::memcpy(&v[8], &nNetSsrc, 4);
    for (int i = 0; i < nPayload; ++i) v[12 + i] = static_cast<uint8_t>(nSeq + i);
    return v;
}

SrtpTestSender::SrtpTestSender(const Bytes& vKey, uint32_t nSsrc, bool bShortTag, uint32_t nRoc)
    : m_vKey(vKey)
{
    srtp_init();
    srtp_policy_t stPolicy;
    // Zeroing also leaves the next pointer null, which ends libsrtp's policy list after this
    // stream.
    std::memset(&stPolicy, 0, sizeof(stPolicy));
    if (bShortTag) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&stPolicy.rtp);
    } else {
        srtp_crypto_policy_set_rtp_default(&stPolicy.rtp);
    }
    srtp_crypto_policy_set_rtcp_default(&stPolicy.rtcp);
    stPolicy.ssrc.type = ssrc_specific;
    stPolicy.ssrc.value = nSsrc;
    stPolicy.key = m_vKey.data();
    stPolicy.window_size = 128;
    srtp_t pSession = nullptr;
    if (srtp_create(&pSession, &stPolicy) != srtp_err_status_ok) return;
    if (nRoc != 0) srtp_set_stream_roc(pSession, nSsrc, nRoc);
    m_pSession = pSession;
}

SrtpTestSender::~SrtpTestSender()
{
    if (m_pSession != nullptr) srtp_dealloc(static_cast<srtp_t>(m_pSession));
}

Bytes SrtpTestSender::Protect(const Bytes& vPlain)
{
    if (m_pSession == nullptr) return Bytes();
    // srtp_protect works in place and appends the tag, hence the spare room; 172 bytes become 182
    // with an 80-bit tag.
    Bytes v(vPlain.size() + SRTP_MAX_TRAILER_LEN);
    std::memcpy(v.data(), vPlain.data(), vPlain.size());
    int nLen = static_cast<int>(vPlain.size());
    if (srtp_protect(static_cast<srtp_t>(m_pSession), v.data(), &nLen) != srtp_err_status_ok) {
        return Bytes();
    }
    v.resize(static_cast<size_t>(nLen));
    return v;
}
