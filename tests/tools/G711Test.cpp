/*
 * Checks the G.711 µ-law and A-law codec sample by sample, then through its buffer calls. Fixed
 * points pin the encoders and decoders to known codes, a round trip covers the codes between them,
 * and a sweep over the 16-bit range bounds the loss. The buffer test takes its expected bytes from
 * the single-sample encoders, so it relies on the earlier tests for their correctness.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "CG711.h"

namespace {

struct CodePoint {
    int16_t nSample;
    uint8_t cUlaw;
    uint8_t cAlaw;
};

// The ends of the range and zero, as G.711 fixes them.
TEST(G711Test, EncodesTheReferencePoints)
{
    const CodePoint points[] = {
        {0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A}};
    for (const CodePoint& p : points) {
        SCOPED_TRACE(p.nSample);
        EXPECT_EQ(CG711::EncodeUlaw(p.nSample), p.cUlaw);
        EXPECT_EQ(CG711::EncodeAlaw(p.nSample), p.cAlaw);
    }
    EXPECT_EQ(CG711::DecodeUlaw(0x80), 32124);
    EXPECT_EQ(CG711::DecodeUlaw(0x00), -32124);
    EXPECT_EQ(CG711::DecodeAlaw(0xAA), 32256);
    EXPECT_EQ(CG711::DecodeAlaw(0x2A), -32256);
    EXPECT_EQ(CG711::DecodeAlaw(0xD5), 8);
}

// Every code decodes to a value that encodes back to the same code (µ-law 0x7F, "negative
// zero", decodes to 0, whose code is 0xFF): catches a wrong segment or sign anywhere.
TEST(G711Test, EveryCodeSurvivesDecodeThenEncode)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const uint8_t cCode = static_cast<uint8_t>(c);
        if (cCode != 0x7F) {
            EXPECT_EQ(CG711::EncodeUlaw(CG711::DecodeUlaw(cCode)), cCode);
        }
        EXPECT_EQ(CG711::EncodeAlaw(CG711::DecodeAlaw(cCode)), cCode);
    }
}

TEST(G711Test, QuantisationErrorStaysWithinTheSegmentStep)
{
    for (int n = -32768; n <= 32767; n += 7) {
        const int16_t nSample = static_cast<int16_t>(n);
        // The bound grows with the sample: at -32768 it is 2048 + 16 = 2064, and µ-law, which
        // clips there to -32124, is off by 644.
        const int nBound = std::abs(n) / 16 + 16;
        ASSERT_LE(std::abs(CG711::DecodeUlaw(CG711::EncodeUlaw(nSample)) - n), nBound) << n;
        ASSERT_LE(std::abs(CG711::DecodeAlaw(CG711::EncodeAlaw(nSample)) - n), nBound) << n;
    }
}

TEST(G711Test, BufferOperationsRefuseOtherPayloadTypes)
{
    const int16_t in[2] = {100, -100};
    uint8_t out[2] = {0, 0};
    EXPECT_EQ(CG711::Encode(0, in, out, 2), 0);
    EXPECT_EQ(out[0], CG711::EncodeUlaw(100));
    EXPECT_EQ(CG711::Encode(8, in, out, 2), 0);
    EXPECT_EQ(out[1], CG711::EncodeAlaw(-100));
    EXPECT_EQ(CG711::Encode(9, in, out, 2), -1);
    // Left unset, since a refused Decode is judged by its return value alone.
    int16_t back[2];
    EXPECT_EQ(CG711::Decode(96, out, back, 2), -1);
    EXPECT_STREQ(CG711::PayloadName(0), "PCMU");
    EXPECT_STREQ(CG711::PayloadName(8), "PCMA");
    EXPECT_STREQ(CG711::PayloadName(96), "PT96");
    EXPECT_STREQ(CG711::PayloadName(300), "?");
}

}  // namespace
