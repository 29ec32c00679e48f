// Internal to tolvane-page: turns one 20-ms frame of 16-bit mono samples, at the codec's rate,
// into the RTP payload of one packet. G.711 is companded here; G.722 is encoded by spandsp
// (64 kbit/s: 160 bytes a frame) and Opus by libopus (an encoder set for voice, constant bit
// rate). The encoders keep state from frame to frame: one encoder per stream, one thread.
#ifndef TOLVANE_TOOLS_CFRAMEENCODER_H
#define TOLVANE_TOOLS_CFRAMEENCODER_H

#include <cstdint>
#include <string>

#include "CCodec.h"

struct OpusEncoder;
struct g722_encode_state_s;

class CFrameEncoder {
public:
    // The largest payload Encode writes (an Opus frame is capped there).
    static const int MAX_PAYLOAD = 1000;

    CFrameEncoder() = default;
    ~CFrameEncoder();
    CFrameEncoder(const CFrameEncoder&) = delete;
    CFrameEncoder& operator=(const CFrameEncoder&) = delete;

    // Prepares an encoder of eCodec; nBitrate is Opus's bit rate (6000 to 510000). 0, or -1
    // with a reason in *pError (no such codec, the encoder cannot be made).
    int Open(CodecId eCodec, int nBitrate, std::string* pError);
    CodecId GetCodec() const { return m_eCodec; }
    // Samples of one frame: CCodec::SampleRate / 50.
    int GetFrameSamples() const { return CCodec::SampleRate(m_eCodec) / 50; }
    // Encodes exactly GetFrameSamples() samples into pOut. The payload's length, or -1 (not
    // open, a missing buffer, nSize too small, the encoder failed).
    int Encode(const int16_t* pSamples, uint8_t* pOut, int nSize);

private:
    CodecId m_eCodec = CodecId::None;
    OpusEncoder* m_pOpus = nullptr;
    g722_encode_state_s* m_pG722 = nullptr;
};

#endif
