#include "CRtpHeader.h"

namespace {

uint32_t ReadBe32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void WriteBe32(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n >> 24);
    p[1] = static_cast<uint8_t>(n >> 16);
    p[2] = static_cast<uint8_t>(n >> 8);
    p[3] = static_cast<uint8_t>(n);
}

}  // namespace

int CRtpHeader::Parse(const uint8_t* pData, int nLen, RtpInfo* pInfo)
{
    if (pData == nullptr || pInfo == nullptr || nLen < FIXED_SIZE) return -1;
    if ((pData[0] >> 6) != 2) return -1;
    const bool bPadding = (pData[0] & 0x20) != 0;
    const bool bExtension = (pData[0] & 0x10) != 0;
    const int nCsrc = pData[0] & 0x0F;

    // Each CSRC takes four bytes, so a count of 2 moves the offset to 12 + 8 = 20.
    int nOffset = FIXED_SIZE + 4 * nCsrc;
    if (nOffset > nLen) return -1;
    if (bExtension) {
        if (nOffset + 4 > nLen) return -1;
        // The length counts 32-bit words after the extension's own four bytes; at most 65535
        // words, so the int arithmetic cannot overflow.
        const int nWords = (pData[nOffset + 2] << 8) | pData[nOffset + 3];
        nOffset += 4 + 4 * nWords;
        if (nOffset > nLen) return -1;
    }
    int nPayloadLen = nLen - nOffset;
    if (bPadding) {
        const int nPad = pData[nLen - 1];
        // The last byte counts itself, so zero is invalid. With an empty payload that byte belongs
        // to the header, and either test then rejects it.
        if (nPad == 0 || nPad > nPayloadLen) return -1;
        nPayloadLen -= nPad;
    }

    // Stored only once every check has passed, which keeps *pInfo untouched on failure.
    pInfo->nMarker = (pData[1] >> 7) & 1;
    pInfo->nPayloadType = pData[1] & 0x7F;
    pInfo->nSeq = static_cast<uint16_t>((pData[2] << 8) | pData[3]);
    pInfo->nTimestamp = ReadBe32(pData + 4);
    pInfo->nSsrc = ReadBe32(pData + 8);
    pInfo->nPayloadOffset = nOffset;
    pInfo->nPayloadLen = nPayloadLen;
    return 0;
}

int CRtpHeader::Write(const RtpInfo& stInfo, uint8_t* pOut, int nSize)
{
    if (pOut == nullptr || nSize < FIXED_SIZE) return -1;
    pOut[0] = 0x80;
    pOut[1] = static_cast<uint8_t>(((stInfo.nMarker & 1) << 7) | (stInfo.nPayloadType & 0x7F));
    pOut[2] = static_cast<uint8_t>(stInfo.nSeq >> 8);
    pOut[3] = static_cast<uint8_t>(stInfo.nSeq);
    WriteBe32(pOut + 4, stInfo.nTimestamp);
    WriteBe32(pOut + 8, stInfo.nSsrc);
    return FIXED_SIZE;
}
