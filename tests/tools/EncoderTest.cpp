// tolvane-page's encoders, checked by decoding what they write with an independent decoder of
// each codec (G.711 tables, spandsp's G.722 decoder, libopus's decoder) and finding the tone
// again, and the RTP timestamps of each codec's clock.
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <vector>

// spandsp's headers need the fixed-width types declared before them.
#include <spandsp/telephony.h>
#include <spandsp/g722.h>

#include <gtest/gtest.h>

#include "CCodec.h"
#include "CFrameEncoder.h"
#include "CG711.h"
#include "CPageSource.h"
#include "CRtpHeader.h"
#include "CRtpPacketizer.h"

namespace {

// The frequency of a clean tone from its zero crossings.
double ZeroCrossingHz(const std::vector<int16_t>& samples, int nRate)
{
    int nCrossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++nCrossings;
    }
    return nCrossings / 2.0 * nRate / static_cast<double>(samples.size());
}

struct CodecCase {
    CodecId eCodec;
    double dHz;
    int nFrameBytesMin, nFrameBytesMax;  // payload of one 20-ms frame
    uint32_t nTicks;                     // RTP timestamp step of one frame
};

// Decodes one payload of eCodec, appending the samples at the codec's rate.
class Decoder {
public:
    explicit Decoder(CodecId eCodec) : m_eCodec(eCodec)
    {
        if (eCodec == CodecId::G722) m_pG722 = g722_decode_init(nullptr, 64000, 0);
        int nError = 0;
        if (eCodec == CodecId::Opus) m_pOpus = opus_decoder_create(48000, 1, &nError);
    }
    ~Decoder()
    {
        if (m_pG722 != nullptr) g722_decode_free(m_pG722);
        if (m_pOpus != nullptr) opus_decoder_destroy(m_pOpus);
    }
    void Decode(const uint8_t* p, int n, std::vector<int16_t>* pOut)
    {
        int16_t buf[5760];
        int nSamples = 0;
        switch (m_eCodec) {
            case CodecId::Pcmu:
            case CodecId::Pcma:
                CG711::Decode(CCodec::StaticPayloadType(m_eCodec), p, buf, n);
                nSamples = n;
                break;
            case CodecId::G722: nSamples = g722_decode(m_pG722, buf, p, n); break;
            case CodecId::Opus: nSamples = opus_decode(m_pOpus, p, n, buf, 5760, 0); break;
            default: break;
        }
        if (nSamples > 0) pOut->insert(pOut->end(), buf, buf + nSamples);
    }

private:
    CodecId m_eCodec;
    g722_decode_state_t* m_pG722 = nullptr;
    OpusDecoder* m_pOpus = nullptr;
};

TEST(FrameEncoderTest, EveryCodecCarriesTheToneOnItsOwnClock)
{
    // G.722: 16-kHz audio, 160 bytes a frame, but an 8-kHz RTP clock: 160 ticks a frame, not
    // 320 (a sender that counts samples instead pages at half speed to a correct receiver).
    // 6 kHz is above what 8-kHz audio can hold: only a true 16-kHz encoder keeps it.
    const CodecCase cases[] = {
        {CodecId::Pcmu, 1000.0, 160, 160, 160},
        {CodecId::Pcma, 1000.0, 160, 160, 160},
        {CodecId::G722, 6000.0, 160, 160, 160},
        {CodecId::Opus, 700.0, 20, 200, 960},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(CCodec::Name(c.eCodec));
        CFrameEncoder encoder;
        std::string strError;
        ASSERT_EQ(encoder.Open(c.eCodec, 32000, &strError), 0) << strError;
        const int nRate = CCodec::SampleRate(c.eCodec);
        ASSERT_EQ(encoder.GetFrameSamples(), nRate / 50);
        CPageSource source;
        ASSERT_EQ(source.InitTone(c.dHz, 0.5, 1.0, nRate), 0);
        CRtpPacketizer packetizer(96, 1, 0, 1000);
        Decoder decoder(c.eCodec);
        std::vector<int16_t> decoded;
        int16_t frame[CPageSource::MAX_FRAME_SAMPLES];
        uint32_t nLastTs = 0;
        for (int n = 0; source.NextFrame(frame) == 0; ++n) {
            uint8_t payload[CFrameEncoder::MAX_PAYLOAD];
            const int nLen = encoder.Encode(frame, payload, sizeof(payload));
            ASSERT_GE(nLen, c.nFrameBytesMin);
            ASSERT_LE(nLen, c.nFrameBytesMax);
            uint8_t packet[CFrameEncoder::MAX_PAYLOAD + 12];
            const int nPacket = packetizer.BuildPayload(
                payload, nLen, static_cast<uint32_t>(CCodec::TicksPerFrame(c.eCodec)), packet,
                sizeof(packet));
            ASSERT_EQ(nPacket, nLen + 12);
            RtpInfo rtp;
            ASSERT_EQ(CRtpHeader::Parse(packet, nPacket, &rtp), 0);
            if (n > 0) {
                EXPECT_EQ(rtp.nTimestamp - nLastTs, c.nTicks);
            }
            nLastTs = rtp.nTimestamp;
            decoder.Decode(packet + rtp.nPayloadOffset, rtp.nPayloadLen, &decoded);
        }
        ASSERT_EQ(decoded.size(), static_cast<size_t>(nRate)) << "one second at the codec's rate";
        // Past the codecs' start-up (Opus's look-ahead, G.722's adaptation).
        const std::vector<int16_t> steady(decoded.begin() + nRate / 5, decoded.end());
        EXPECT_NEAR(ZeroCrossingHz(steady, nRate), c.dHz, 5.0);
    }
}

TEST(FrameEncoderTest, RefusesWhatItCannotEncode)
{
    CFrameEncoder none;
    std::string strError;
    EXPECT_EQ(none.Open(CodecId::None, 32000, &strError), -1);
    EXPECT_FALSE(strError.empty());
    CFrameEncoder opus;
    EXPECT_EQ(opus.Open(CodecId::Opus, 1000, &strError), -1) << "below Opus's lowest bit rate";
    int16_t frame[CPageSource::MAX_FRAME_SAMPLES] = {};
    uint8_t out[CFrameEncoder::MAX_PAYLOAD];
    EXPECT_EQ(none.Encode(frame, out, sizeof(out)), -1) << "never opened";
    CFrameEncoder g722;
    ASSERT_EQ(g722.Open(CodecId::G722, 0, &strError), 0);
    EXPECT_EQ(g722.Encode(frame, out, 100), -1) << "160 bytes do not fit in 100";
}

TEST(CodecTest, NamesRatesAndClocks)
{
    struct Case {
        const char* pName;
        CodecId eCodec;
        int nStatic, nRate, nClock;
    };
    const Case cases[] = {
        {"pcmu", CodecId::Pcmu, 0, 8000, 8000},
        {"ULAW", CodecId::Pcmu, 0, 8000, 8000},
        {"alaw", CodecId::Pcma, 8, 8000, 8000},
        {"G722", CodecId::G722, 9, 16000, 8000},
        {"opus", CodecId::Opus, -1, 48000, 48000},
        {"g729", CodecId::None, -1, 0, 0},
        {"", CodecId::None, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(CCodec::FromName(c.pName), c.eCodec);
        EXPECT_EQ(CCodec::StaticPayloadType(c.eCodec), c.nStatic);
        EXPECT_EQ(CCodec::SampleRate(c.eCodec), c.nRate);
        EXPECT_EQ(CCodec::RtpClockRate(c.eCodec), c.nClock);
    }
}

}  // namespace
