/*
 * Tests three parts of the paging sender separately: building RTP packets from samples, cutting a
 * tone or a recording into frames, and parsing the command line. Packets are built in local
 * buffers and read back with CRtpHeader, and frames are pulled one by one until the source
 * refuses. Each row of a case table gets a fresh source or options object, so no state passes from
 * one case to the next.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ArgVector.h"
#include "CG711.h"
#include "CPageOptions.h"
#include "CPageSource.h"
#include "CRtpHeader.h"
#include "CRtpPacketizer.h"

namespace {

TEST(RtpPacketizerTest, SequenceWrapsTimestampAdvancesMarkerOnlyOnTheFirstPacket)
{
    CRtpPacketizer packetizer(CG711::PAYLOAD_PCMA, 0x11223344u, 65534, 0xFFFFFF00u);
    int16_t samples[160];
    for (int i = 0; i < 160; ++i) samples[i] = static_cast<int16_t>(i * 100);
    const uint16_t anSeq[] = {65534, 65535, 0};
    // Each packet moves the clock by its 160 samples: 0xFFFFFF00 + 0xA0 = 0xFFFFFFA0, and 0xA0
    // more passes 2^32 and leaves 0x40. The sequence number wraps likewise from 65535 to 0.
    const uint32_t anTs[] = {0xFFFFFF00u, 0xFFFFFFA0u, 0x40u};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        uint8_t packet[200];
        ASSERT_EQ(packetizer.Build(samples, 160, packet, sizeof(packet)), 172);
        RtpInfo info;
        ASSERT_EQ(CRtpHeader::Parse(packet, 172, &info), 0);
        EXPECT_EQ(info.nSeq, anSeq[k]);
        EXPECT_EQ(info.nTimestamp, anTs[k]);
        EXPECT_EQ(info.nSsrc, 0x11223344u);
        EXPECT_EQ(info.nPayloadType, 8);
        EXPECT_EQ(info.nMarker, k == 0 ? 1 : 0);
        EXPECT_EQ(packet[12 + 5], CG711::EncodeAlaw(samples[5]));
    }
    // A packet needs 172 bytes, a 12-byte header and 160 one-byte codes, so 100 are refused. The
    // three packets used 65534, 65535 and 0, so the next number must still be 1.
    uint8_t small[100];
    EXPECT_EQ(packetizer.Build(samples, 160, small, sizeof(small)), -1);
    EXPECT_EQ(packetizer.GetNextSeq(), 1) << "a refused packet must not use up a number";
}

TEST(PageSourceTest, ToneLastsItsDurationInFramesAndHasItsAmplitude)
{
    CPageSource source;
    // One second gives 50 frames, so a frame is 20 ms, or 160 samples at 8 kHz.
    ASSERT_EQ(source.InitTone(1000.0, 0.5, 1.0), 0);
    EXPECT_EQ(source.GetFrameCount(), 50);
    int16_t frame[CPageSource::FRAME_SAMPLES];
    ASSERT_EQ(source.NextFrame(frame), 0);
    // 1 kHz at 8 kHz: a period of 8 samples, the peak at sample 2.
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[2], 16384);
    EXPECT_EQ(frame[6], -16384);
    // Starts at 1 because one frame was already taken for the amplitude checks.
    int nFrames = 1;
    while (source.NextFrame(frame) == 0) ++nFrames;
    EXPECT_EQ(nFrames, 50);
    EXPECT_EQ(source.InitTone(5000.0, 0.5, 1.0), -1) << "above the Nyquist frequency";
}

TEST(PageSourceTest, SamplesArePaddedCutOrLooped)
{
    std::vector<int16_t> samples(400);
    // Values count from 1, so a sample tells its own position and a 0 can only be padding.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i + 1);
    struct Case {
        const char* pName;
        bool bLoop;
        double dSeconds;
        long nFrames;
        int16_t nLastOfFrame3;  // sample 159 of the third frame, when there is one
    };
    // 400 samples fill two frames of 160 and half of a third, so playing once gives 3 frames with
    // 80 zeros at the end. A duration of -1 sets no limit; 0.02 s is one frame, so that row's last
    // field is not looked at.
    const Case cases[] = {
        {"once, padded with silence", false, -1, 3, 0},
        {"cut to the duration", false, 0.02, 1, 0},
        {"looped", true, 1.0, 50, 80},  // 480th sample of a 400-sample loop: sample 80
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        CPageSource source;
        ASSERT_EQ(source.InitSamples(samples, c.bLoop, c.dSeconds), 0);
        EXPECT_EQ(source.GetFrameCount(), c.nFrames);
        int16_t frame[CPageSource::FRAME_SAMPLES];
        for (long n = 0; n < c.nFrames; ++n) {
            ASSERT_EQ(source.NextFrame(frame), 0);
            if (n == 2) {
                EXPECT_EQ(frame[159], c.nLastOfFrame3);
            }
        }
        // The source has to end even when looped: there the duration stops it, not the data.
        EXPECT_EQ(source.NextFrame(frame), -1);
    }
    CPageSource empty;
    EXPECT_EQ(empty.InitSamples({}, false, -1), -1);
}

TEST(PageOptionsTest, CommandLines)
{
    struct Case {
        std::vector<std::string> args;
        bool bOk;
        const char* pGroup;
        int nPort;
        int nPayloadType;
    };
    // Codec names are taken in either case and bring a default payload type, 111 for Opus, which
    // --payload-type replaces. Several refused rows sit just outside a limit: port 0, payload type
    // 128, loss 101, TTL 256 and a tone of 4000 Hz, exactly half of 8 kHz.
    const std::vector<Case> cases = {
        {{"239.1.1.1:5000"}, true, "239.1.1.1", 5000, 0},
        {{"-g", "239.1.1.2", "-p", "6000", "-c", "pcma"}, true, "239.1.1.2", 6000, 8},
        {{"--codec", "PCMU", "--ttl", "4", "--source", "127.0.0.1", "127.0.0.1:4000"},
         true,
         "127.0.0.1",
         4000,
         0},
        {{}, false, "", 0, 0},
        {{"239.1.1.1"}, false, "", 0, 0},
        {{"239.1.1.1:0"}, false, "", 0, 0},
        {{"239.1.1.1:70000"}, false, "", 0, 0},
        {{"host.example:5000"}, false, "", 0, 0},
        {{"-c", "g722", "239.1.1.1:5000"}, true, "239.1.1.1", 5000, 9},
        {{"-c", "opus", "239.1.1.1:5000"}, true, "239.1.1.1", 5000, 111},
        {{"-c", "opus", "--payload-type", "96", "239.1.1.1:5000"}, true, "239.1.1.1", 5000, 96},
        {{"-c", "g729", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--payload-type", "128", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--loss", "101", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--jitter", "-1", "239.1.1.1:5000"}, false, "", 0, 0},
        // The tone must fit under half the codec's rate: 6 kHz is fine for G.722, not G.711.
        {{"-c", "g722", "--tone", "6000", "239.1.1.1:5000"}, true, "239.1.1.1", 5000, 9},
        {{"--tone", "6000", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--ttl", "256", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--duration", "0", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--tone", "4000", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--loop", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--source", "eth0", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"--bogus", "239.1.1.1:5000"}, false, "", 0, 0},
        {{"239.1.1.1:5000", "extra"}, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        ArgVector argv("tolvane-page", c.args);
        SCOPED_TRACE(argv.Text());
        PageOptions options;
        std::string strError;
        const int nResult = CPageOptions::Parse(argv.Argc(), argv.Argv(), &options, &strError);
        if (!c.bOk) {
            EXPECT_EQ(nResult, -1);
            EXPECT_FALSE(strError.empty());
            continue;
        }
        ASSERT_EQ(nResult, 0) << strError;
        EXPECT_EQ(options.strGroup, c.pGroup);
        EXPECT_EQ(options.nPort, c.nPort);
        EXPECT_EQ(options.nPayloadType, c.nPayloadType);
    }
}

}  // namespace
