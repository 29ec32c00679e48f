// Test support (tests/srtp and the paging tests): the sending side of an SRTP stream, made with
// libsrtp2 itself, as a peer sender would make it. Keys are test material only; nothing here
// prints them.
#ifndef TOLVANE_TESTS_SRTP_SRTPTESTSENDER_H
#define TOLVANE_TESTS_SRTP_SRTPTESTSENDER_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// 30 bytes of master key and salt made from nSeed.
Bytes TestKey(int nSeed);
// The SDES inline form of a 30-byte key: "inline:" and 40 base64 characters.
std::string InlineKey(const Bytes& vKey);
// A plain RTP datagram: version 2, payload type 0, sequence nSeq, timestamp 160 * nSeq, SSRC
// nSsrc, then nPayload bytes that depend on the sequence.
Bytes PlainRtp(uint16_t nSeq, uint32_t nSsrc, int nPayload = 160);

class SrtpTestSender {
public:
    // bShortTag: AES_CM_128_HMAC_SHA1_32 instead of _80. nRoc: the rollover counter the stream
    // starts at (a sender that has been running for nRoc wraps).
    SrtpTestSender(const Bytes& vKey, uint32_t nSsrc, bool bShortTag = false, uint32_t nRoc = 0);
    ~SrtpTestSender();
    SrtpTestSender(const SrtpTestSender&) = delete;
    SrtpTestSender& operator=(const SrtpTestSender&) = delete;
    // The protected form of vPlain; empty when libsrtp refused.
    Bytes Protect(const Bytes& vPlain);

private:
    void* m_pSession = nullptr;
    Bytes m_vKey;
};

#endif
