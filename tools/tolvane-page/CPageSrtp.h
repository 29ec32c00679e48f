// Internal to tolvane-page: SRTP protection of a page's packets with a pre-shared key
// (--srtp-key), made by libsrtp2. The key text is taken from the command line, decoded here and
// held only inside this object and libsrtp's context; it is never printed.
#ifndef TOLVANE_TOOLS_CPAGESRTP_H
#define TOLVANE_TOOLS_CPAGESRTP_H

#include <cstddef>
#include <cstdint>
#include <string>

class CPageSrtp {
public:
    // Room a protected packet needs beyond its RTP length.
    static constexpr size_t kMaxTrailer = 16;

    CPageSrtp() = default;
    ~CPageSrtp();
    CPageSrtp(const CPageSrtp&) = delete;
    CPageSrtp& operator=(const CPageSrtp&) = delete;

    // strKey: "inline:" and the base64 of a 16-byte key and 14-byte salt. bShortTag:
    // AES_CM_128_HMAC_SHA1_32 instead of _80. 0, or -1 with a reason (never the key) in *pError.
    int Open(const std::string& strKey, bool bShortTag, std::string* pError);
    // Protects the RTP packet of *pnLen bytes in place; pPacket has nCapacity bytes. 0, or -1.
    int Protect(uint8_t* pPacket, int* pnLen, size_t nCapacity);
    bool IsOpen() const { return m_pSession != nullptr; }

private:
    void* m_pSession = nullptr;
    uint8_t m_aKey[30] = {};
};

#endif
