// The speaker's parts that need no sound server: the payload-type map, the playout options,
// and the playout engine on GStreamer's fake sink (which keeps time and plays nothing).
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArgVector.h"
#include "CPayloadMap.h"
#include "CPhoneOptions.h"
#include "CPlayout.h"
#include "CRtpHeader.h"
#include "WaitUntil.h"

namespace {

// A row gets a fresh CPayloadMap, adds its entries in order and then looks up one payload type.
// Rows without entries therefore pin the built-in defaults.
TEST(PayloadMapTest, DefaultsAndMappings)
{
    struct Case {
        std::vector<std::string> entries;
        bool bOk;
        // Looked up after the entries were added, in refused rows too; those use type 0 to show
        // that the default Pcmu is still there.
        int nPayloadType;
        CodecId eExpected;
    };
    const std::vector<Case> cases = {
        {{}, true, 0, CodecId::Pcmu},
        {{}, true, 8, CodecId::Pcma},
        {{}, true, 9, CodecId::G722},
        {{}, true, 111, CodecId::Opus},
        {{}, true, 96, CodecId::Opus},
        {{}, true, 97, CodecId::Opus},  // ffmpeg's type for Opus
        {{}, true, 98, CodecId::None},
        {{}, true, 18, CodecId::None},
        {{"98=opus"}, true, 98, CodecId::Opus},
        {{"97=none"}, true, 97, CodecId::None},
        {{"111=none"}, true, 111, CodecId::None},
        {{"100=PCMA"}, true, 100, CodecId::Pcma},
        {{"97=opus", "97=g722"}, true, 97, CodecId::G722},  // the last one holds
        {{"128=opus"}, false, 0, CodecId::Pcmu},
        {{"-1=opus"}, false, 0, CodecId::Pcmu},
        {{"97"}, false, 0, CodecId::Pcmu},
        {{"=opus"}, false, 0, CodecId::Pcmu},
        {{"97=g729"}, false, 0, CodecId::Pcmu},
        {{"9x=opus"}, false, 0, CodecId::Pcmu},
    };
    for (const Case& c : cases) {
        std::string strTrace;
        for (const std::string& s : c.entries) strTrace += s + " ";
        SCOPED_TRACE(strTrace);
        CPayloadMap map;
        bool bOk = true;
        std::string strError;
        // The && stops calling Add after the first refusal, so strError keeps the text of the
        // entry that failed.
        for (const std::string& s : c.entries) bOk = bOk && map.Add(s, &strError) == 0;
        EXPECT_EQ(bOk, c.bOk);
        if (!c.bOk) {
            EXPECT_FALSE(strError.empty());
            // Comparing with an untouched map works because a refused row holds a single entry; an
            // accepted entry before it would make the two descriptions differ.
            EXPECT_EQ(map.Describe(), CPayloadMap().Describe())
                << "a refused entry changed the map";
        }
        EXPECT_EQ(map.Find(c.nPayloadType), c.eExpected);
    }
}

// Rows with the same arguments but another priority check that a volume lands where it should: a
// bare 0.5 changes priority 3 but leaves priority 0 at 1.0, while 2=1.5 names its priority.
TEST(PhoneOptionsTest, SpeakerOptions)
{
    struct Case {
        std::vector<std::string> args;
        bool bOk;
        // Read only for accepted rows; in refused rows this and dVolume are fillers.
        int nPriority;
        double dVolume;  // of that priority
    };
    const std::vector<Case> cases = {
        {{"--play"}, true, 0, 1.0},  // the highest priority plays loudest by default
        {{"--play"}, true, 3, 0.7},
        {{"--play", "--volume", "0.5"}, true, 3, 0.5},
        {{"--play", "--volume", "0.5"}, true, 0, 1.0},
        {{"--play", "--volume", "2=1.5", "-V", "0=0.9"}, true, 2, 1.5},
        {{"--play", "--volume", "2=1.5", "-V", "0=0.9"}, true, 0, 0.9},
        {{"--play", "--volume", "5"}, false, 0, 0},
        {{"--play", "--volume", "x=1"}, false, 0, 0},
        {{"--play", "--volume", "1="}, false, 0, 0},
        {{"--play", "--no-audio"}, false, 0, 0},
        {{"--play", "--jitter-buffer", "5"}, false, 0, 0},
        {{"--play", "--jitter-buffer", "200"}, true, 0, 1.0},
        {{"--play", "--payload", "97=speex"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        ArgVector argv("tolvane-phone", c.args);
        SCOPED_TRACE(argv.Text());
        PhoneOptions options;
        std::string strError;
        const int nResult = CPhoneOptions::Parse(argv.Argc(), argv.Argv(), &options, &strError);
        if (!c.bOk) {
            EXPECT_EQ(nResult, -1);
            EXPECT_FALSE(strError.empty());
            // The options of a refused command line are not looked at, so the test sets no rule
            // for what Parse leaves in them.
            continue;
        }
        ASSERT_EQ(nResult, 0) << strError;
        EXPECT_TRUE(options.bPlay);
        EXPECT_DOUBLE_EQ(options.VolumeOf(c.nPriority), c.dVolume);
    }
}

// What the playout thread reports, collected under a lock (it reports from its own thread).
class Reports {
public:
    // The returned function keeps a pointer to this object, not a copy of it, so the object has to
    // exist for as long as reports can arrive.
    CPlayout::Reporter Reporter()
    {
        return [this](const std::string& str) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(str);
        };
    }
    // Returns a copy made under the lock, so the caller can walk the lines while the playout
    // thread goes on appending.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(PlayoutTest, AnUnknownSinkIsOneClearErrorAtStart)
{
    for (const char* pSink : {"speakers", "fake:device", "alsa-ish"}) {
        SCOPED_TRACE(pSink);
        CPlayout playout;
        PlayoutConfig config;
        config.strSink = pSink;
        std::string strError;
        EXPECT_EQ(playout.Start(config, nullptr, &strError), -1);
        // The message has to quote the sink as given, so that the user sees which setting was
        // refused.
        EXPECT_NE(strError.find(pSink), std::string::npos) << strError;
        EXPECT_FALSE(playout.IsRunning());
        playout.Open(1, CodecId::Pcmu, 0);  // queued into nothing: no thread, no crash
    }
}

TEST(PlayoutTest, PlaysEveryCodecIntoTheFakeSinkAndOutlivesBadInput)
{
    CPlayout playout;
    PlayoutConfig config;
    config.strSink = "fake";
    Reports reports;
    std::string strError;
    ASSERT_EQ(playout.Start(config, reports.Reporter(), &strError), 0) << strError;
    // The position in this array becomes the call id: 0 is Pcmu, 1 Pcma, 2 G722 and 3 Opus, opened
    // with payload types 96 to 99.
    const CodecId codecs[] = {CodecId::Pcmu, CodecId::Pcma, CodecId::G722, CodecId::Opus};
    for (int i = 0; i < 4; ++i) {
        // A codec that can't be played ends the test here with its reason, before the wait below
        // could run out on a stream count that stays under 4.
        ASSERT_EQ(playout.CanPlay(codecs[i], &strError), 0) << strError;
        playout.Open(i, codecs[i], 96 + i);
        playout.SetGain(i, 1.0);
    }
    // Open only queues its request, so the count reaches 4 some time later. Pushing before that
    // would not show that the pipelines themselves take the bad input.
    ASSERT_TRUE(WaitUntil([&] { return playout.GetStreamCount() == 4; }, 20000))
        << playout.GetStreamCount() << " pipelines";
    // Datagrams that no decoder can use (garbage payloads, not RTP at all, empty) reach the
    // pipelines; none may stop the engine.
    uint8_t packet[200] = {};
    // A round pushes two datagrams to each of the four calls and one to an unknown id: 9 a round,
    // 450 over the 50 rounds.
    for (int n = 0; n < 50; ++n) {
        RtpInfo rtp;
        rtp.nSeq = static_cast<uint16_t>(n);
        // The timestamp advances by 160 a packet, matching the 160 payload bytes, so the headers
        // look like a steady stream (0, 160, up to 7840) and just the payload is garbage.
        rtp.nTimestamp = static_cast<uint32_t>(n * 160);
        for (int i = 0; i < 4; ++i) {
            rtp.nPayloadType = 96 + i;
            CRtpHeader::Write(rtp, packet, sizeof(packet));
            // Fills the 160 bytes behind the 12-byte RTP header with a pattern that shifts with n.
            // The cast keeps the low byte: k = 12 and n = 0 give 444, stored as 188.
            for (int k = 12; k < 172; ++k) packet[k] = static_cast<uint8_t>(k * 37 + n);
            playout.Push(i, packet, 172);
            // Five bytes from the middle of the header: shorter than the 12 bytes RTP needs, and
            // starting at the wrong place.
            playout.Push(i, packet + 1, 5);
        }
        // Here 99 is a call id. The packet still carries payload type 99 from the last inner pass,
        // which belongs to call 3, so the id alone must decide.
        playout.Push(99, packet, 172);  // no such call
    }
    // Muting is not closing: call 2 must still be among the four streams counted below.
    playout.SetGain(2, 0.0);
    // Half a second of playing what came; a pipeline that an input made fail would be gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(playout.GetStreamCount(), 4);
    playout.Close(1);
    EXPECT_TRUE(WaitUntil([&] { return playout.GetStreamCount() == 3; }, 10000));
    // An id of -1 closes whatever is still open, here calls 0, 2 and 3, which takes the count from
    // 3 to 0.
    playout.Close(-1);
    EXPECT_TRUE(WaitUntil([&] { return playout.GetStreamCount() == 0; }, 10000));
    playout.Stop();
    for (const std::string& str : reports.Lines()) {
        EXPECT_EQ(str.find("not played"), std::string::npos) << str;
    }
    playout.Push(0, packet, 172);  // after the stop: dropped, no thread to take it
    // Stopping an engine that is already stopped must simply return.
    playout.Stop();
}

}  // namespace
