/*
 * Turns codec names into ids and ids into the numbers RTP needs, through stateless lookups. An
 * unrecognised name becomes None, for which the numeric lookups return 0 or -1, so callers must
 * test for it before dividing by a rate.
 */
#include "CCodec.h"

#include <strings.h>

CodecId CCodec::FromName(const std::string& strName)
{
    const char* p = strName.c_str();
    if (strcasecmp(p, "pcmu") == 0 || strcasecmp(p, "ulaw") == 0) return CodecId::Pcmu;
    if (strcasecmp(p, "pcma") == 0 || strcasecmp(p, "alaw") == 0) return CodecId::Pcma;
    if (strcasecmp(p, "g722") == 0) return CodecId::G722;
    if (strcasecmp(p, "opus") == 0) return CodecId::Opus;
    return CodecId::None;
}

const char* CCodec::Name(CodecId eCodec)
{
    switch (eCodec) {
        case CodecId::Pcmu: return "PCMU";
        case CodecId::Pcma: return "PCMA";
        case CodecId::G722: return "G722";
        case CodecId::Opus: return "OPUS";
        default: return "none";
    }
}

int CCodec::StaticPayloadType(CodecId eCodec)
{
    switch (eCodec) {
        case CodecId::Pcmu: return 0;
        case CodecId::Pcma: return 8;
        case CodecId::G722: return 9;
        // No fixed number exists here, so the caller has to choose one itself.
        default: return -1;
    }
}

int CCodec::SampleRate(CodecId eCodec)
{
    switch (eCodec) {
        case CodecId::Pcmu:
        case CodecId::Pcma: return 8000;
        case CodecId::G722: return 16000;
        case CodecId::Opus: return 48000;
        default: return 0;
    }
}

// Not interchangeable with SampleRate: a 20-ms G.722 frame covers 16000 / 50 = 320 samples but
// only 8000 / 50 = 160 ticks.
int CCodec::RtpClockRate(CodecId eCodec)
{
    switch (eCodec) {
        case CodecId::Pcmu:
        case CodecId::Pcma:
        case CodecId::G722: return 8000;  // G.722 too: see the header
        case CodecId::Opus: return 48000;
        default: return 0;
    }
}
