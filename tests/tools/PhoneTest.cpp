/*
 * Exercises the parts tolvane-phone is built from, then the phone itself. A connect record is
 * decoded into a CallRecordInfo, CPagePolicy decides which call is read, held or resumed,
 * CPhoneCall counts and records that call's RTP datagrams, and CGhostWatch finds calls that have
 * fallen silent. The policy and the watch hold state between events, so their tests are tables of
 * steps replayed in order on a fresh object, with the outcome checked after each step. The
 * recording tests feed hand-made datagrams straight to OnDatagram, without a socket, and read the
 * file back after Finish. The last test sends whole IPC records through CPhone and judges it by
 * its log.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "ArgVector.h"
#include "CCallRecord.h"
#include "CG711.h"
#include "CGhostWatch.h"
#include "CPagePolicy.h"
#include "CRecordBudget.h"
#include "CPhone.h"
#include "CPhoneCall.h"
#include "CPhoneOptions.h"
#include "CRtpHeader.h"
#include "TempDir.h"
#include "ipc.h"
#include "tolvane/tolvane.h"

namespace {

// Writes four bytes in the host's byte order. memcpy lets nOffset be unaligned. Nothing checks the
// range, so the vector must already hold at least nOffset + 4 bytes.
void PutInt(std::vector<unsigned char>* p, int nOffset, int32_t n)
{
    std::memcpy(p->data() + nOffset, &n, 4);
}

// Copies the characters without a terminating NUL: the text ends where the zero-filled record goes
// on. A text longer than its field would run into the field behind it.
void PutText(std::vector<unsigned char>* p, int nOffset, const std::string& str)
{
    std::memcpy(p->data() + nOffset, str.data(), str.size());
}

TEST(CallRecordTest, DecodesEveryFieldAtItsOffset)
{
    // The record must start zeroed, because PutText relies on that for the end of its texts.
    std::vector<unsigned char> record(CALLDATA_SIZE, 0);
    PutInt(&record, CALLDATA_OFF_CALL_ID, 170003);
    PutInt(&record, CALLDATA_OFF_STATUS, CALL_STATUS_INCOMING);
    PutText(&record, CALLDATA_OFF_URL, "239.1.1.1:5000");
    PutText(&record, CALLDATA_OFF_LABEL, "Lobby");
    PutInt(&record, CALLDATA_OFF_TRANS_PORT, 202);
    PutInt(&record, CALLDATA_OFF_PORT, 5000);
    PutInt(&record, CALLDATA_OFF_PAYLOAD, 8);
    PutInt(&record, CALLDATA_OFF_PAYLOAD2, 8);
    PutInt(&record, CALLDATA_OFF_VOICE_CONST, 3);
    PutText(&record, CALLDATA_OFF_TRANS_ADDR, "127.0.0.1");
    PutText(&record, CALLDATA_OFF_ADDR, "239.1.1.1");
    PutInt(&record, CALLDATA_OFF_CONST, 2);
    PutInt(&record, CALLDATA_OFF_PRIORITY, 4);
    CallRecordInfo info;
    ASSERT_EQ(CCallRecord::Decode(record.data(), CALLDATA_SIZE, &info), 0);
    EXPECT_EQ(info.nCallId, 170003);
    // Compared with the number and not with CALL_STATUS_INCOMING, so a changed constant fails here
    // too.
    EXPECT_EQ(info.nStatus, 1);
    EXPECT_EQ(info.strUrl, "239.1.1.1:5000");
    EXPECT_EQ(info.strLabel, "Lobby");
    EXPECT_EQ(info.nTransPort, 202);
    EXPECT_EQ(info.nPort, 5000);
    EXPECT_EQ(info.nPayloadType, 8);
    EXPECT_EQ(info.nPayloadType2, 8);
    EXPECT_EQ(info.nVoiceConst, 3);
    EXPECT_EQ(info.strTransAddr, "127.0.0.1");
    EXPECT_EQ(info.strAddr, "239.1.1.1");
    EXPECT_EQ(info.nConst, 2);
    EXPECT_EQ(info.nPriority, 4);
    // Describe joins fields that lie apart in the record: the group is strAddr with nPort, the
    // loopback strTransAddr with nTransPort. Status and payload type are given as number and name.
    EXPECT_EQ(CCallRecord::Describe(info),
              "status 1 (incoming), label \"Lobby\", group 239.1.1.1:5000, loopback 127.0.0.1:202, "
              "payload 8 (PCMA), priority 4");
}

TEST(CallRecordTest, RefusesOtherLengthsAndBoundsItsTexts)
{
    // One byte longer than a record, so that the length CALLDATA_SIZE + 1 tried below is backed by
    // real memory.
    std::vector<unsigned char> record(CALLDATA_SIZE + 1, 'A');  // no NUL anywhere
    // A control character at the start of the label, which must come out as '?' and not reach a
    // log or terminal as it is.
    record[CALLDATA_OFF_LABEL] = 0x07;
    CallRecordInfo info;
    info.nCallId = 42;
    for (int nLen : {0, 20, CALLDATA_SIZE - 1, CALLDATA_SIZE + 1}) {
        SCOPED_TRACE(nLen);
        EXPECT_EQ(CCallRecord::Decode(record.data(), nLen, &info), -1);
        // A refused record leaves the caller's info as it was: the 42 set above survives each
        // wrong length, the empty one included.
        EXPECT_EQ(info.nCallId, 42);
    }
    // The right length is enough for success, whatever the contents. With no NUL to stop at, each
    // text must end at its field's width, so the label has exactly CALLDATA_LABEL_SIZE characters.
    ASSERT_EQ(CCallRecord::Decode(record.data(), CALLDATA_SIZE, &info), 0);
    EXPECT_EQ(info.strLabel.size(), static_cast<size_t>(CALLDATA_LABEL_SIZE))
        << "read past the field";
    EXPECT_EQ(info.strLabel[0], '?');
    EXPECT_EQ(info.strAddr.size(), static_cast<size_t>(CALLDATA_ADDR_SIZE));
}

// One step of a policy scenario: an event and the commands it must give.
struct Step {
    // CONNECT is the one event that carries a priority. The policy remembers it for the call, so
    // the 0 in the other steps' rows is only filler.
    enum Kind { CONNECT, END, USER_PLAY, SILENT, SOUND } eKind;
    int nCallId;
    int nPriority;
    std::vector<PolicyCommand> expected;
};

// Shorthand for the expected commands, to keep the scenario table readable: {H(1), R(2)} means
// hold call 1, then read call 2.
const PolicyCommand R(int n)
{
    return {PolicyAction::Read, n};
}
const PolicyCommand H(int n)
{
    return {PolicyAction::Hold, n};
}
const PolicyCommand U(int n)
{
    return {PolicyAction::Resume, n};
}

// A lower number is more urgent: a page of priority 0 interrupts one of priority 1, while an equal
// priority waits. A page that was already read comes back with Resume, one that only waited starts
// with Read.
TEST(PagePolicyTest, Scenarios)
{
    // A worked case, the quiet page that sounds again: call 1 (priority 2) is held for call 2
    // (priority 1). Call 2 falls silent, so call 1 resumes, until call 3 (priority 0) holds it and
    // is read. When call 2 sounds it is still outranked by call 3, so it gets a Hold. At the end
    // of call 3 the Resume goes to call 2 and not to call 1, because call 2 is the more urgent of
    // the two.
    const std::vector<std::pair<const char*, std::vector<Step>>> scenarios = {
        {"one page", {{Step::CONNECT, 1, 0, {R(1)}}, {Step::END, 1, 0, {}}}},
        {"higher priority interrupts, then the held page resumes",
         {{Step::CONNECT, 1, 1, {R(1)}},
          {Step::CONNECT, 2, 0, {H(1), R(2)}},
          {Step::END, 2, 0, {U(1)}},
          {Step::END, 1, 0, {}}}},
        {"lower priority waits, then is read",
         {{Step::CONNECT, 1, 0, {R(1)}}, {Step::CONNECT, 2, 1, {}}, {Step::END, 1, 0, {R(2)}}}},
        {"equal priority waits",
         {{Step::CONNECT, 1, 3, {R(1)}}, {Step::CONNECT, 2, 3, {}}, {Step::END, 1, 0, {R(2)}}}},
        {"held page ends while the other plays",
         {{Step::CONNECT, 1, 1, {R(1)}},
          {Step::CONNECT, 2, 0, {H(1), R(2)}},
          {Step::END, 1, 0, {}},
          {Step::END, 2, 0, {}}}},
        {"three levels unwind in order",
         {{Step::CONNECT, 1, 2, {R(1)}},
          {Step::CONNECT, 2, 1, {H(1), R(2)}},
          {Step::CONNECT, 3, 0, {H(2), R(3)}},
          {Step::END, 3, 0, {U(2)}},
          {Step::END, 2, 0, {U(1)}}}},
        {"the most important waiting page goes first",
         {{Step::CONNECT, 1, 0, {R(1)}},
          {Step::CONNECT, 2, 2, {}},
          {Step::CONNECT, 3, 1, {}},
          {Step::END, 1, 0, {R(3)}},
          {Step::END, 3, 0, {R(2)}}}},
        {"a call reported again is read again",
         {{Step::CONNECT, 1, 1, {R(1)}}, {Step::CONNECT, 1, 1, {R(1)}}}},
        {"the user reads a waiting page: the playing one is held",
         {{Step::CONNECT, 1, 0, {R(1)}},
          {Step::CONNECT, 2, 1, {}},
          {Step::USER_PLAY, 2, 0, {H(1)}},
          {Step::END, 2, 0, {U(1)}}}},
        {"end of an unknown call", {{Step::END, 9, 0, {}}}},
        // A silent urgent page yields at once to the page it held, and takes its place again
        // when its sound comes back before its end.
        {"the silent interrupter yields to the held page, and its end changes nothing",
         {{Step::CONNECT, 1, 1, {R(1)}},
          {Step::CONNECT, 2, 0, {H(1), R(2)}},
          {Step::SILENT, 2, 0, {U(1)}},
          {Step::END, 2, 0, {}},
          {Step::END, 1, 0, {}}}},
        {"its sound comes back: the other page is held again",
         {{Step::CONNECT, 1, 1, {R(1)}},
          {Step::CONNECT, 2, 0, {H(1), R(2)}},
          {Step::SILENT, 2, 0, {U(1)}},
          {Step::SOUND, 2, 0, {H(1)}},
          {Step::SOUND, 2, 0, {}},
          {Step::END, 2, 0, {U(1)}}}},
        {"a silent page with nothing behind it keeps playing",
         {{Step::CONNECT, 1, 0, {R(1)}}, {Step::SILENT, 1, 0, {}}, {Step::SOUND, 1, 0, {}}}},
        {"a waiting page is read in the silent page's place",
         {{Step::CONNECT, 1, 0, {R(1)}}, {Step::CONNECT, 2, 1, {}}, {Step::SILENT, 1, 0, {R(2)}}}},
        {"a quiet page that comes after the page now playing is held when it sounds",
         {{Step::CONNECT, 1, 2, {R(1)}},
          {Step::CONNECT, 2, 1, {H(1), R(2)}},
          {Step::SILENT, 2, 0, {U(1)}},
          {Step::CONNECT, 3, 0, {H(1), R(3)}},
          {Step::SOUND, 2, 0, {H(2)}},
          {Step::END, 3, 0, {U(2)}}}},
        {"the page that played in its place ends: the quiet page plays on without a command",
         {{Step::CONNECT, 1, 1, {R(1)}},
          {Step::CONNECT, 2, 0, {H(1), R(2)}},
          {Step::SILENT, 2, 0, {U(1)}},
          {Step::END, 1, 0, {}},
          {Step::SILENT, 2, 0, {}},
          {Step::SOUND, 2, 0, {}}}},
        {"silence of a page that does not play changes nothing",
         {{Step::CONNECT, 1, 1, {R(1)}},
          {Step::CONNECT, 2, 0, {H(1), R(2)}},
          {Step::SILENT, 1, 0, {}},
          {Step::SOUND, 1, 0, {}}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.first);
        // A new policy for each scenario: the scenarios reuse the call ids 1, 2 and 3, and calls
        // left from the previous one would change the commands.
        CPagePolicy policy;
        int nStep = 0;
        for (const Step& step : scenario.second) {
            SCOPED_TRACE(nStep++);
            std::vector<PolicyCommand> got;
            if (step.eKind == Step::CONNECT) got = policy.OnConnect(step.nCallId, step.nPriority);
            if (step.eKind == Step::END) got = policy.OnEnd(step.nCallId);
            if (step.eKind == Step::USER_PLAY) got = policy.OnUserPlay(step.nCallId);
            if (step.eKind == Step::SILENT) got = policy.OnSilent(step.nCallId);
            if (step.eKind == Step::SOUND) got = policy.OnSound(step.nCallId);
            // The order of the commands counts as well: the playing page is held before the next
            // one is read. A mismatch does not stop the scenario, and later steps may then fail
            // only as a consequence, so look at the first failing step.
            EXPECT_EQ(got, step.expected);
        }
    }
}

// gtest builds a new fixture for each test, so each one starts with an empty directory of its own
// and an unchanged info, which it may copy and alter.
class PhoneCallTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without this check an empty path would put the recordings in the root directory, as
        // "/call3-170001.wav". A fatal failure in SetUp also keeps the test body from running.
        ASSERT_FALSE(dir.Path().empty());
        strDir = dir.Path();
        info.nCallId = 170001;
        info.strTransAddr = "127.0.0.1";
        info.nTransPort = 200;
    }
    // Builds a 12-byte RTP header followed by the payload. Only the sequence number and payload
    // type are set and the rest keeps RtpInfo's defaults, so the timestamp does not advance from
    // packet to packet and losses show in the sequence numbers alone.
    std::vector<uint8_t> Packet(uint16_t nSeq, int nPayloadType,
                                const std::vector<uint8_t>& payload)
    {
        RtpInfo rtp;
        rtp.nSeq = nSeq;
        rtp.nPayloadType = nPayloadType;
        std::vector<uint8_t> p(12);
        CRtpHeader::Write(rtp, p.data(), 12);
        p.insert(p.end(), payload.begin(), payload.end());
        return p;
    }
    // A file that cannot be opened gives an empty vector, so a missing recording shows up as a
    // wrong size or content in the caller's check.
    static std::vector<uint8_t> ReadFile(const std::string& strPath)
    {
        std::ifstream in(strPath, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    }

    // Removed together with the fixture, after the test body has ended and its CPhoneCall objects
    // are gone.
    TempDir dir{"tolvane-phone-test."};
    std::string strDir;
    CallRecordInfo info;
};

TEST_F(PhoneCallTest, CountsGapsAndDecodesG711IntoTheWavFile)
{
    CPhoneCall call(3, info, strDir);
    // In u-law 0x80 and 0x00 are the largest positive and negative samples, and 0xFF and 0x7F the
    // two zeros, so a wrong sign or byte order in the file would show.
    const std::vector<uint8_t> payload = {0xFF, 0x80, 0x00, 0x7F};
    for (uint16_t nSeq : {65534, 65535, 0, 3, 2}) {  // a wrap, a jump of 2 lost, a step back
        const std::vector<uint8_t> p = Packet(nSeq, CG711::PAYLOAD_PCMU, payload);
        call.OnDatagram(p.data(), static_cast<int>(p.size()));
    }
    // Too short for the 12-byte RTP header. It still counts as a datagram and its bytes are added,
    // but it yields no samples and does not disturb the sequence count.
    const uint8_t notRtp[5] = {1, 2, 3, 4, 5};
    call.OnDatagram(notRtp, sizeof(notRtp));
    // The file is read back only after Finish: until then written bytes may still be in a buffer.
    call.Finish();
    const CallCounts& counts = call.GetCounts();
    EXPECT_EQ(counts.nDatagrams, 6);
    EXPECT_EQ(counts.nBytes, 5 * 16 + 5);
    // 65535 to 0 is the normal wrap and no gap. 0 to 3 is one gap with numbers 1 and 2 lost. 3
    // back to 2 is a second gap that adds no loss, and the lost count is not lowered when the late
    // packet arrives.
    EXPECT_EQ(counts.nNotRtp, 1);
    EXPECT_EQ(counts.nGaps, 2);
    EXPECT_EQ(counts.nLost, 2);
    // Five RTP packets of four samples each: the late one is recorded too. As 16-bit PCM that
    // makes the 40 bytes expected behind the 44-byte WAV header.
    EXPECT_EQ(counts.nSamples, 20u);
    ASSERT_EQ(call.GetFilePath(), strDir + "/call3-170001.wav");
    const std::vector<uint8_t> wav = ReadFile(call.GetFilePath());
    ASSERT_EQ(wav.size(), 44u + 40u);
    int16_t anFirst[4];
    std::memcpy(anFirst, wav.data() + 44, sizeof(anFirst));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(anFirst[i], CG711::DecodeUlaw(payload[i]));
    // 20 samples at 8000 Hz last 0.0025 s, which two decimals show as 0.00.
    EXPECT_NE(call.Summary().find("0.00 s of audio in " + call.GetFilePath()), std::string::npos)
        << call.Summary();
}

// The first datagram's payload type settles the kind of file. Type 96 is not G.711, so the
// payloads are joined as they are, without RTP headers, in a .raw file. The later PCMU datagram is
// counted in nSkipped and its two bytes stay out of the file.
TEST_F(PhoneCallTest, OtherPayloadTypesAreKeptRawAndAStreamMayNotSwitchType)
{
    CPhoneCall call(1, info, strDir);
    const std::vector<uint8_t> first = Packet(1, 96, {9, 8, 7});
    const std::vector<uint8_t> second = Packet(2, 96, {6});
    const std::vector<uint8_t> g711 = Packet(3, 0, {0xFF, 0xFF});
    for (const auto* p : {&first, &second, &g711})
        call.OnDatagram(p->data(), static_cast<int>(p->size()));
    call.Finish();
    EXPECT_EQ(call.GetFilePath(), strDir + "/call1-170001.raw");
    EXPECT_EQ(ReadFile(call.GetFilePath()), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(call.GetCounts().nSkipped, 1);
}

// Regression: a 12-byte RTP datagram with no payload reached fwrite(nullptr, 1, 0) in the WAV
// writer (the ASan build's phone exited 1). As the first datagram of a call and in the middle.
TEST_F(PhoneCallTest, ADatagramWithoutPayloadWritesNothing)
{
    for (int nPayloadType : {CG711::PAYLOAD_PCMU, 96}) {
        SCOPED_TRACE(nPayloadType);
        // The payload type also serves as the number in the file name, so the two passes write to
        // different files in the shared directory.
        CPhoneCall call(nPayloadType, info, strDir);
        const std::vector<uint8_t> empty = Packet(1, nPayloadType, {});
        const std::vector<uint8_t> full = Packet(2, nPayloadType, {1, 2});
        for (const auto* p : {&empty, &full, &empty})
            call.OnDatagram(p->data(), static_cast<int>(p->size()));
        call.Finish();
        EXPECT_EQ(call.GetCounts().nDatagrams, 3);
        // Only the middle datagram adds data. Its two bytes become two 16-bit samples behind the
        // WAV header, or stay two bytes in the raw file.
        EXPECT_EQ(ReadFile(call.GetFilePath()).size(),
                  nPayloadType == CG711::PAYLOAD_PCMU ? 44u + 4u : 2u);
    }
}

// Regression: a recording had no bound (one sender wrote 1,310 MB in 10 s). Each bound stops
// the file where it is reached, keeps it whole, and the summary says so; the folder's bound
// counts what the folder held before and what every call of the run wrote.
TEST_F(PhoneCallTest, RecordingsStopAtTheCallsAndTheFoldersBounds)
{
    const std::vector<uint8_t> payload(160, 0xFF);  // 20 ms of G.711, 160 bytes raw
    // How the sizes come about: 0.1 s is five datagrams of 20 ms, each 320 bytes as PCM. The byte
    // bound of a WAV includes its 44-byte header, so 1004 leaves room for three. The raw bound of
    // 400 takes two payloads of 160, since a third would make 480 and payloads are not cut. The
    // folder's 580 less the 100 bytes already there leaves room for three.
    struct Case {
        const char* pName;
        int nPayloadType;
        double dMaxSeconds;
        uint64_t nMaxBytes;
        uint64_t nFolderBound;  // 0: no budget
        int nDatagrams;
        uint64_t nFileSize;
        const char* pReason;
    } cases[] = {
        {"length of a WAV", CG711::PAYLOAD_PCMU, 0.1, 0, 0, 10, 44 + 5 * 320, "bound of 0.1 s"},
        {"bytes of a WAV", CG711::PAYLOAD_PCMU, 0, 44 + 3 * 320, 0, 10, 44 + 3 * 320,
         "bound of 1004 bytes"},
        {"bytes of a raw file", 96, 0, 400, 0, 10, 320, "bound of 400 bytes"},
        {"the folder", 96, 0, 0, 100 + 480, 10, 480, "folder's bound of 580 bytes"},
        {"no bound reached", 96, 600, 1 << 20, 1 << 20, 10, 1600, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        // A directory for each case, so that the folder's bound meets exactly the 100 bytes
        // written below and no recording of an earlier case.
        TempDir oDir("tolvane-phone-bound.");
        {
            // The stream closes at the end of this block, which puts the bytes on disk before
            // CountExisting measures the folder.
            std::ofstream out(oDir.Path() + "/earlier.raw", std::ios::binary);
            out << std::string(100, 'x');
        }
        // Declared before the call that is given a pointer to it, so it is destroyed after that
        // call. The existing files are counted before the first datagram, or the call could use up
        // the whole bound by itself.
        CRecordBudget budget(c.nFolderBound);
        budget.CountExisting(oDir.Path());
        CPhoneCall call(1, info, oDir.Path());
        // A limit of 0 means none, and a null budget leaves the folder unbounded. The limits are
        // set before any datagram arrives.
        call.SetRecordLimits(c.dMaxSeconds, c.nMaxBytes, c.nFolderBound != 0 ? &budget : nullptr);
        for (int i = 0; i < c.nDatagrams; ++i) {
            const std::vector<uint8_t> p =
                Packet(static_cast<uint16_t>(i), c.nPayloadType, payload);
            call.OnDatagram(p.data(), static_cast<int>(p.size()));
        }
        call.Finish();
        // Reaching a bound stops the file and not the call: later datagrams are still received and
        // counted, and nUnrecorded tells that some did not get into the file.
        EXPECT_EQ(call.GetCounts().nDatagrams, c.nDatagrams);
        EXPECT_EQ(ReadFile(call.GetFilePath()).size(), c.nFileSize);
        if (c.pReason == nullptr) {
            EXPECT_EQ(call.Summary().find("recording stopped"), std::string::npos);
        } else {
            EXPECT_NE(call.Summary().find(std::string("recording stopped at ")), std::string::npos)
                << call.Summary();
            EXPECT_NE(call.Summary().find(c.pReason), std::string::npos) << call.Summary();
            EXPECT_GT(call.GetCounts().nUnrecorded, 0);
        }
    }
}

TEST_F(PhoneCallTest, OnlyLoopbackAddressesAreBound)
{
    for (const char* pAddr : {"10.0.0.1", "0.0.0.0", "not an address", ""}) {
        SCOPED_TRACE(pAddr);
        CallRecordInfo other = info;
        other.strTransAddr = pAddr;
        CPhoneCall call(1, other, strDir);
        std::string strError;
        EXPECT_EQ(call.OpenAudio(&strError), -1);
        EXPECT_NE(strError.find("127.0.0.0/8"), std::string::npos);
        EXPECT_EQ(call.GetSocket(), -1);
    }
}

}  // namespace

namespace {

// The ghost watch: only calls that should play are handed back, every datagram re-arms, a
// silent call is handed back once, and the poll timeout tracks the next expiry. A call read
// after waiting longer than the timeout has only the read grace for its first datagram.
TEST(GhostWatchTest, Scenarios)
{
    // Times are plain seconds supplied by the test, so nothing sleeps. The expected poll timeout
    // is in milliseconds, and -1 stands for no call being watched.
    struct Step {
        enum Kind { WAIT, ARM, HEARD, DISARM, TAKE } eKind;
        int nCallId;  // WAIT, ARM, HEARD, DISARM
        double dNow;
        std::vector<int> silent;  // TAKE: the calls handed back
        int nNextMs;              // MillisToNext(dNow) after the step
    };
    // Two deadlines traced with the 5 s timeout: a call reported at 10 and read at 11 expires at
    // 15, counted from the report, so 4000 ms remain. One read only at 30 is long past that and
    // gets 500 ms. Rounding matters too: 15.0 - 14.9 in doubles is slightly under 0.1, and cutting
    // it off would give 99 ms in place of 100, a wake-up just before the deadline. An overdue call
    // gives 0, never a negative number, which poll would take as no timeout.
    const std::vector<std::pair<const char*, std::vector<Step>>> scenarios = {
        {"silent past the timeout, handed back once",
         {{Step::ARM, 1, 10.0, {}, 5000},
          {Step::TAKE, 0, 14.9, {}, 100},
          {Step::TAKE, 0, 15.0, {1}, -1},
          {Step::TAKE, 0, 30.0, {}, -1}}},
        {"a datagram re-arms",
         {{Step::ARM, 1, 10.0, {}, 5000},
          {Step::HEARD, 1, 14.0, {}, 5000},
          {Step::TAKE, 0, 16.0, {}, 3000},
          {Step::TAKE, 0, 19.0, {1}, -1}}},
        {"a call not armed (waiting, held) is never handed back",
         {{Step::HEARD, 2, 10.0, {}, -1}, {Step::TAKE, 0, 100.0, {}, -1}}},
        {"hold disarms, resume arms again",
         {{Step::ARM, 1, 10.0, {}, 5000},
          {Step::DISARM, 1, 12.0, {}, -1},
          {Step::TAKE, 0, 40.0, {}, -1},
          {Step::ARM, 1, 40.0, {}, 5000},
          {Step::TAKE, 0, 45.0, {1}, -1}}},
        {"two calls fall silent in their own time",
         {{Step::ARM, 1, 10.0, {}, 5000},
          {Step::ARM, 2, 12.0, {}, 3000},
          {Step::TAKE, 0, 15.5, {1}, 1500},
          {Step::TAKE, 0, 20.0, {2}, -1}}},
        {"a stopped phone wakes past every deadline",
         {{Step::ARM, 1, 10.0, {}, 5000},
          {Step::ARM, 2, 11.0, {}, 4000},
          {Step::TAKE, 0, 50.0, {1, 2}, -1}}},
        {"a call waiting is never handed back before it is read",
         {{Step::WAIT, 1, 10.0, {}, -1}, {Step::TAKE, 0, 100.0, {}, -1}}},
        {"read soon after its report: the whole timeout",
         {{Step::WAIT, 1, 10.0, {}, -1},
          {Step::ARM, 1, 11.0, {}, 4000},
          {Step::TAKE, 0, 14.9, {}, 100},
          {Step::TAKE, 0, 15.0, {1}, -1}}},
        {"read after waiting past the timeout, unheard: handed back after the grace",
         {{Step::WAIT, 1, 10.0, {}, -1},
          {Step::ARM, 1, 30.0, {}, 500},
          {Step::TAKE, 0, 30.25, {}, 250},
          {Step::TAKE, 0, 30.5, {1}, -1}}},
        {"read after waiting past the timeout, heard: plays on",
         {{Step::WAIT, 1, 10.0, {}, -1},
          {Step::ARM, 1, 30.0, {}, 500},
          {Step::HEARD, 1, 30.25, {}, 5000},
          {Step::TAKE, 0, 34.0, {}, 1250}}},
        {"held while waiting: resumed later, the whole timeout again",
         {{Step::WAIT, 1, 10.0, {}, -1},
          {Step::DISARM, 1, 11.0, {}, -1},
          {Step::ARM, 1, 40.0, {}, 5000}}},
        {"an expiry already due polls at once; a datagram from the past changes nothing",
         {{Step::ARM, 1, 10.0, {}, 5000},
          {Step::HEARD, 1, 9.0, {}, 6000},
          {Step::HEARD, 99, 16.0, {}, 0}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.first);
        CGhostWatch watch(5.0);
        int nStep = 0;
        for (const Step& step : scenario.second) {
            SCOPED_TRACE(nStep++);
            switch (step.eKind) {
                case Step::WAIT: watch.Waiting(step.nCallId, step.dNow); break;
                case Step::ARM: watch.Arm(step.nCallId, step.dNow); break;
                case Step::HEARD: watch.Heard(step.nCallId, step.dNow); break;
                case Step::DISARM: watch.Disarm(step.nCallId); break;
                case Step::TAKE: EXPECT_EQ(watch.TakeSilent(step.dNow), step.silent); break;
            }
            // Asked after the step has been applied, so a TAKE that hands back the last armed call
            // gives -1 in the same step.
            EXPECT_EQ(watch.MillisToNext(step.dNow), step.nNextMs);
        }
    }
    // With the timeout switched off, Arm must not create a deadline: otherwise the call would be
    // due at once and a good page would be ended.
    CGhostWatch off(0);
    off.Arm(1, 0.0);
    EXPECT_EQ(off.MillisToNext(0.0), -1) << "a timeout of 0 watches nothing";
    EXPECT_EQ(off.TakeSilent(1e9), std::vector<int>{});
}

TEST(PhoneOptionsTest, GhostTimeoutAndHangupAtStart)
{
    // The refused values each need a check of their own: "nan" is a number to the C parser and
    // passes a plain test for below zero, and "5s" starts with a valid number, so the whole text
    // must be consumed.
    struct Case {
        std::vector<std::string> args;
        int nResult;
        double dGhost;
        bool bHangup;
    } cases[] = {
        {{}, 0, 5.0, false},
        {{"--ghost-timeout", "2.5"}, 0, 2.5, false},
        {{"-g", "0", "--hangup-at-start"}, 0, 0.0, true},
        {{"--ghost-timeout", "x"}, -1, 0, false},
        {{"--ghost-timeout", "-1"}, -1, 0, false},
        {{"--ghost-timeout", "nan"}, -1, 0, false},
        {{"--ghost-timeout", "5s"}, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no options" : c.args.front() + " " + c.args.back());
        // A named object, because Argv() points into strings that it owns and they must last
        // through the parse.
        ArgVector argv("tolvane-phone", c.args);
        PhoneOptions options;
        std::string strError;
        ASSERT_EQ(CPhoneOptions::Parse(argv.Argc(), argv.Argv(), &options, &strError), c.nResult)
            << strError;
        // After a refusal the options are not compared: the zeros in those rows are only filler.
        if (c.nResult == 0) {
            EXPECT_EQ(options.dGhostTimeout, c.dGhost);
            EXPECT_EQ(options.bHangupAtStart, c.bHangup);
        }
    }
}

TEST(PhoneOptionsTest, ResumeAfterAndRecordingBounds)
{
    // A megabyte here is 2^20 bytes, so "--max-call-mb 5" gives 5,242,880. "--max-call-seconds"
    // takes whole seconds only, although the option is stored as a double, which is why 1.5 is
    // refused.
    struct Case {
        std::vector<std::string> args;
        int nResult;
        double dResume;
        double dSeconds;
        uint64_t nCallBytes;
        uint64_t nDirBytes;
    } cases[] = {
        {{}, 0, 0.25, 600.0, 100ull << 20, 1ull << 30},
        {{"--resume-after", "0", "--max-call-seconds", "0"}, 0, 0.0, 0.0, 100ull << 20, 1ull << 30},
        {{"--max-call-mb", "5", "--max-dir-mb", "0"}, 0, 0.25, 600.0, 5ull << 20, 0},
        {{"--resume-after", "60001"}, -1, 0, 0, 0, 0},
        {{"--resume-after", "-5"}, -1, 0, 0, 0, 0},
        {{"--max-call-seconds", "1.5"}, -1, 0, 0, 0, 0},
        {{"--max-dir-mb", "x"}, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no options" : c.args.front() + " " + c.args.back());
        ArgVector argv("tolvane-phone", c.args);
        PhoneOptions options;
        std::string strError;
        ASSERT_EQ(CPhoneOptions::Parse(argv.Argc(), argv.Argv(), &options, &strError), c.nResult)
            << strError;
        if (c.nResult != 0) continue;
        // Exact comparison of doubles works because the expected values, such as 0.25 and 600,
        // have exact binary forms.
        EXPECT_EQ(options.dResumeAfter, c.dResume);
        EXPECT_EQ(options.dMaxCallSeconds, c.dSeconds);
        EXPECT_EQ(options.nMaxCallBytes, c.nCallBytes);
        EXPECT_EQ(options.nMaxDirBytes, c.nDirBytes);
    }
    // ffmpeg's Opus type plays without a mapping of its own.
    EXPECT_EQ(PhoneOptions().oPayloads.Find(97), CodecId::Opus);
}

// Regression: a connect for a channel whose previous call the phone still held (its disconnect
// lost) left that call playing, so the new page waited behind it for ever.
TEST(PhoneTest, ConnectOnTheChannelOfAHeldCallReplacesIt)
{
    // The phone's log goes to an unnamed temporary file, which the system removes when it is
    // closed.
    FILE* pOut = tmpfile();
    ASSERT_NE(pOut, nullptr);
    PhoneOptions options;
    options.bNoAudio = true;
    {
        // The phone lives in this inner block, so it has finished with pOut before the log is read
        // back and the stream closed.
        CPhone phone(options, pOut);
        auto connect = [&phone](int nCallId, int nTransPort, const char* pGroup, int nPort,
                                int nPriority) {
            // Fields not set here stay zero or empty: the label, the payload types and the status
            // among them.
            std::vector<unsigned char> record(CALLDATA_SIZE, 0);
            PutInt(&record, CALLDATA_OFF_CALL_ID, nCallId);
            PutInt(&record, CALLDATA_OFF_TRANS_PORT, nTransPort);
            PutInt(&record, CALLDATA_OFF_PORT, nPort);
            PutText(&record, CALLDATA_OFF_ADDR, pGroup);
            PutText(&record, CALLDATA_OFF_TRANS_ADDR, "127.0.0.1");
            PutInt(&record, CALLDATA_OFF_PRIORITY, nPriority);
            std::vector<uint8_t> ipc(IPC_MSG_HEADER_SIZE + CALLDATA_SIZE, 0);
            // The header is five 32-bit integers in host order: the length of header and data
            // together, the message, an IPC id and two parameters, the first of them the call id.
            // The call id is thus in both the header and the data.
            const int32_t anHeader[5] = {static_cast<int32_t>(ipc.size()), MSG_REPORT_CONNECT,
                                         IPC_ID_SELF, nCallId, 0};
            std::memcpy(ipc.data(), anHeader, sizeof(anHeader));
            std::memcpy(ipc.data() + IPC_MSG_HEADER_SIZE, record.data(), record.size());
            phone.HandleRecord(ipc);
        };
        connect(170001, 200, "239.1.1.1", 5000, 0);
        connect(170005, 201, "239.1.1.2", 5000, 1);  // another channel: it waits
        // What marks this as the same channel is the group and port, since the loopback port (202
        // after 200) and the call id both differ. Its priority equals that of call 170001, so if
        // that call were kept the new one would only wait, as in the policy's "equal priority
        // waits".
        connect(170009, 202, "239.1.1.1", 5000, 0);  // the first channel again, after a reload
    }
    // Moves from writing to reading on the same stream, which C allows only after a flush or a
    // repositioning such as this.
    std::rewind(pOut);
    std::string strLog;
    char szBuf[512];
    while (std::fgets(szBuf, sizeof(szBuf), pOut) != nullptr) strLog += szBuf;
    std::fclose(pOut);
    EXPECT_NE(strLog.find("end call 170001 (replaced by a new page on its channel)"),
              std::string::npos)
        << strLog;
    // The new page must be read even though call 170005 was waiting first, because priority 0 goes
    // before priority 1.
    EXPECT_NE(strLog.find("read call 170009"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("end call 170005 ("), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("hangup call 170001"), std::string::npos)
        << "a replaced call is not hung up: its id may belong to another call by now";
}

}  // namespace
