// Internal: the text of one SRTP master key as configured and given on a command line: the
// base64 of a 16-byte master key and its 14-byte salt, 40 characters without padding. The
// receiver's key parser and the paging sender decode it here, so both read a key alike.
// Header-only and free of logging: key text is a secret and is never echoed.
#ifndef TOLVANE_SRTP_SRTPKEYTEXT_H
#define TOLVANE_SRTP_SRTPKEYTEXT_H

#include <stddef.h>
#include <stdint.h>

// Characters of one key's base64 text, and the bytes it decodes to.
const size_t kSrtpKeyTextLen = 40;
const size_t kSrtpKeySaltLen = 30;

// The value of one base64 character, or -1.
inline int32_t SrtpBase64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes exactly kSrtpKeyTextLen characters of pText into kSrtpKeySaltLen bytes of pOut.
// 0, or -1 at the first character that is not base64 (pOut then holds partial material the
// caller must wipe).
inline int32_t SrtpDecodeKeyText(const char* pText, uint8_t* pOut)
{
    for (size_t i = 0; i < kSrtpKeyTextLen; i += 4) {
        uint32_t nWord = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int32_t nValue = SrtpBase64Value(pText[i + j]);
            if (nValue < 0) return -1;
            nWord = (nWord << 6) | static_cast<uint32_t>(nValue);
        }
        const size_t nOut = i / 4 * 3;
        pOut[nOut] = static_cast<uint8_t>(nWord >> 16);
        pOut[nOut + 1] = static_cast<uint8_t>(nWord >> 8);
        pOut[nOut + 2] = static_cast<uint8_t>(nWord);
    }
    return 0;
}

#endif
