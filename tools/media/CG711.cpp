/*
 * Converts between linear PCM and the two G.711 laws one sample at a time, by arithmetic rather
 * than tables. Encode and Decode check their arguments once, then pick the law from the payload
 * type for each sample. Each code byte holds a sign, a three-bit segment and a four-bit step
 * within it, so precision falls as the signal grows.
 */
#include "CG711.h"

#include <cstdio>

namespace {

const int ULAW_BIAS = 0x84;
const int ULAW_CLIP = 32635;
// Upper ends of the eight A-law segments, on the 13-bit magnitude.
const int ALAW_SEG_END[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

}  // namespace

uint8_t CG711::EncodeUlaw(int16_t nSample)
{
    int nPcm = nSample;
    int nSign = 0;
    if (nPcm < 0) {
        nSign = 0x80;
        nPcm = -nPcm;  // -32768 becomes 32768, then is clipped below
    }
    // The clip leaves room for the bias: 32635 + 132 = 32767, so bit 14 is the highest that can be
    // set.
    if (nPcm > ULAW_CLIP) nPcm = ULAW_CLIP;
    nPcm += ULAW_BIAS;
    int nExp = 7;
    // The highest set bit gives the segment. For 1000 the biased value is 1132, whose top bit is
    // 0x400, so nExp is 3, nMant is 1 and the code is 0xCE.
    for (int nMask = 0x4000; (nPcm & nMask) == 0 && nExp > 0; nMask >>= 1) --nExp;
    int nMant = (nPcm >> (nExp + 3)) & 0x0F;
    return static_cast<uint8_t>(~(nSign | (nExp << 4) | nMant));
}

int16_t CG711::DecodeUlaw(uint8_t cCode)
{
    int nCode = ~cCode & 0xFF;
    int nExp = (nCode >> 4) & 0x07;
    int nMant = nCode & 0x0F;
    // Undoes the bias after the shift: 0xCE gives (8 + 132) * 8 - 132 = 988 for an original 1000.
    int nMag = (((nMant << 3) + ULAW_BIAS) << nExp) - ULAW_BIAS;
    return static_cast<int16_t>((nCode & 0x80) ? -nMag : nMag);
}

uint8_t CG711::EncodeAlaw(int16_t nSample)
{
    int nPcm = nSample >> 3;  // 13-bit range
    int nMask = 0xD5;
    if (nPcm < 0) {
        nMask = 0x55;
        // Maps -1..-4096 onto 0..4095, so the most negative input still fits the last segment.
        nPcm = -nPcm - 1;
    }
    int nSeg = 0;
    while (nSeg < 8 && nPcm > ALAW_SEG_END[nSeg]) ++nSeg;
    if (nSeg >= 8) return static_cast<uint8_t>(0x7F ^ nMask);
    int nVal = nSeg << 4;
    // The first two segments share one step size. For 1000, nPcm is 125, in segment 2 with step
    // 15, and the code is 0x2F ^ 0xD5 = 0xFA.
    nVal |= (nSeg < 2) ? ((nPcm >> 1) & 0x0F) : ((nPcm >> nSeg) & 0x0F);
    return static_cast<uint8_t>(nVal ^ nMask);
}

int16_t CG711::DecodeAlaw(uint8_t cCode)
{
    int nCode = cCode ^ 0x55;
    int nMag = (nCode & 0x0F) << 4;
    int nSeg = (nCode & 0x70) >> 4;
    if (nSeg == 0) {
        nMag += 8;
    } else {
        // 0x108 restores the leading bit (0x100) and adds half a step (8): 0xFA decodes to (240 +
        // 264) * 2 = 1008.
        nMag = (nMag + 0x108) << (nSeg - 1);
    }
    return static_cast<int16_t>((nCode & 0x80) ? nMag : -nMag);
}

int CG711::Encode(int nPayloadType, const int16_t* pIn, uint8_t* pOut, int nCount)
{
    if (pIn == nullptr || pOut == nullptr || nCount < 0 || !IsG711(nPayloadType)) return -1;
    for (int i = 0; i < nCount; ++i) {
        pOut[i] = nPayloadType == PAYLOAD_PCMU ? EncodeUlaw(pIn[i]) : EncodeAlaw(pIn[i]);
    }
    return 0;
}

int CG711::Decode(int nPayloadType, const uint8_t* pIn, int16_t* pOut, int nCount)
{
    if (pIn == nullptr || pOut == nullptr || nCount < 0 || !IsG711(nPayloadType)) return -1;
    for (int i = 0; i < nCount; ++i) {
        pOut[i] = nPayloadType == PAYLOAD_PCMU ? DecodeUlaw(pIn[i]) : DecodeAlaw(pIn[i]);
    }
    return 0;
}

bool CG711::IsG711(int nPayloadType)
{
    return nPayloadType == PAYLOAD_PCMU || nPayloadType == PAYLOAD_PCMA;
}

const char* CG711::PayloadName(int nPayloadType)
{
    // Filled once, before any thread can ask (static initialisation is thread-safe).
    static const struct Names {
        char szName[128][8];
        Names()
        {
            for (int i = 0; i < 128; ++i) std::snprintf(szName[i], sizeof(szName[i]), "PT%d", i);
        }
    } s_names;
    if (nPayloadType == PAYLOAD_PCMU) return "PCMU";
    if (nPayloadType == PAYLOAD_PCMA) return "PCMA";
    if (nPayloadType < 0 || nPayloadType > 127) return "?";
    return s_names.szName[nPayloadType];
}
