// Internal to the tools (phone simulator, paging sender): the codecs a page may come in, with
// what each needs to be sent and received over RTP. Pure functions, safe from every thread.
//
// Clocks: G.722 samples at 16 kHz but its RTP clock runs at 8 kHz (an error of the first
// payload-type table, kept by RFC 3551 for compatibility), so its timestamps advance 160 per
// 20 ms like G.711's; Opus always uses a 48-kHz RTP clock, whatever it encodes.
#ifndef TOLVANE_TOOLS_CCODEC_H
#define TOLVANE_TOOLS_CCODEC_H

#include <string>

enum class CodecId { None, Pcmu, Pcma, G722, Opus };

class CCodec {
public:
    // "pcmu" (also "ulaw"), "pcma" ("alaw"), "g722", "opus", case-insensitive; None otherwise.
    static CodecId FromName(const std::string& strName);
    // "PCMU", "PCMA", "G722", "OPUS" (the RTP encoding names), "none".
    static const char* Name(CodecId eCodec);
    // The static payload type (0, 8, 9), or -1 for Opus (dynamic) and None.
    static int StaticPayloadType(CodecId eCodec);
    // The rate of the audio the codec carries: 8000, 8000, 16000, 48000; 0 for None.
    static int SampleRate(CodecId eCodec);
    // The RTP timestamp clock: 8000 for G.711 and G.722, 48000 for Opus; 0 for None.
    static int RtpClockRate(CodecId eCodec);
    // RTP timestamp ticks of one 20-ms frame (clock rate / 50).
    static int TicksPerFrame(CodecId eCodec) { return RtpClockRate(eCodec) / 50; }
};

#endif
