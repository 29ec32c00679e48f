// CSrtpSession: what authenticates and what does not, the two keys, the state dropped at a
// call's end and the rollover counter of a late join.
#include "CSrtpSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "SrtpTestSender.h"

namespace {

const uint32_t kSsrc = 0x1234abcd;

std::unique_ptr<CSrtpSession> MakeSession(const std::vector<Bytes>& vKeys,
                                          int32_t nSuite = CSrtpSession::kSuite80)
{
    uint8_t aKeys[CSrtpSession::kMaxKeys][CSrtpSession::kKeySaltSize] = {};
    for (size_t i = 0; i < vKeys.size(); ++i) {
        std::copy(vKeys[i].begin(), vKeys[i].end(), aKeys[i]);
    }
    return std::unique_ptr<CSrtpSession>(CSrtpSession::Create(
        aKeys, static_cast<int32_t>(vKeys.size()), nSuite, "CSrtpSessionTest"));
}

// 0 and the plain datagram when vWire authenticates, -1 otherwise.
int Receive(CSrtpSession* pSession, Bytes vWire, Bytes* pPlain = nullptr)
{
    int32_t nLen = static_cast<int32_t>(vWire.size());
    int nResult = pSession->Unprotect(vWire.data(), &nLen);
    if (nResult == 0 && pPlain != nullptr) *pPlain = Bytes(vWire.begin(), vWire.begin() + nLen);
    return nResult;
}

}  // namespace

TEST(CSrtpSessionTest, ParsesTheInlineKeysAndNothingElse)
{
    const std::string strA = InlineKey(TestKey(1));
    const std::string strB = InlineKey(TestKey(2));
    struct Case {
        std::string strText;
        int nResult;
        int nKeys;
    } aCases[] = {
        {strA, 0, 1},
        {strA + " " + strB, 0, 2},
        {"  " + strA + "\t" + strB + " ", 0, 2},
        {"", -1, 0},
        {strA.substr(7), -1, 0},                          // no "inline:"
        {strA.substr(0, strA.size() - 1), -1, 0},         // one character short
        {strA + "A", -1, 0},                              // one too many
        {strA + "|2^31", -1, 0},                          // lifetime part
        {strA + " " + strB + " " + strA, -1, 0},          // three keys
        {"inline:" + std::string(39, 'A') + "*", -1, 0},  // not base64
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - aCases));
        uint8_t aKeys[CSrtpSession::kMaxKeys][CSrtpSession::kKeySaltSize] = {};
        int32_t nKeys = -1;
        EXPECT_EQ(c.nResult, CSrtpSession::ParseKeys(c.strText.c_str(), aKeys, &nKeys));
        if (c.nResult == 0) {
            EXPECT_EQ(c.nKeys, nKeys);
            // Compared, not printed: key material stays out of the test's output.
            EXPECT_TRUE(TestKey(1) == Bytes(aKeys[0], aKeys[0] + 30));
            if (c.nKeys == 2) {
                EXPECT_TRUE(TestKey(2) == Bytes(aKeys[1], aKeys[1] + 30));
            }
        }
    }
    int32_t nSuite = -1;
    EXPECT_EQ(0, CSrtpSession::ParseSuite("", &nSuite));
    EXPECT_EQ(CSrtpSession::kSuite80, nSuite);
    EXPECT_EQ(0, CSrtpSession::ParseSuite("AES_CM_128_HMAC_SHA1_32", &nSuite));
    EXPECT_EQ(CSrtpSession::kSuite32, nSuite);
    EXPECT_EQ(-1, CSrtpSession::ParseSuite("AES_CM_128_HMAC_SHA1_8", &nSuite));
    EXPECT_EQ(-1, CSrtpSession::ParseSuite("aes_cm_128_hmac_sha1_80", &nSuite));
}

TEST(CSrtpSessionTest, OnlyADatagramOfTheKeyAuthenticatesAndComesOutAsTheSendersPlainRtp)
{
    for (bool bShort : {false, true}) {
        SCOPED_TRACE(bShort ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80");
        const int32_t nSuite = bShort ? CSrtpSession::kSuite32 : CSrtpSession::kSuite80;
        SrtpTestSender oSender(TestKey(1), kSsrc, bShort);
        SrtpTestSender oWrongKey(TestKey(9), kSsrc, bShort);
        SrtpTestSender oOtherSuite(TestKey(1), kSsrc, !bShort);
        auto pSession = MakeSession({TestKey(1)}, nSuite);
        ASSERT_NE(nullptr, pSession);

        Bytes vPlain;
        const Bytes vFirst = oSender.Protect(PlainRtp(100, kSsrc));
        ASSERT_EQ(0, Receive(pSession.get(), vFirst, &vPlain));
        EXPECT_EQ(PlainRtp(100, kSsrc), vPlain);

        struct Refused {
            const char* pName;
            Bytes vWire;
        } aRefused[] = {
            {"plain RTP", PlainRtp(101, kSsrc)},
            {"wrong key", oWrongKey.Protect(PlainRtp(102, kSsrc))},
            {"other suite", oOtherSuite.Protect(PlainRtp(103, kSsrc))},
            {"replayed", vFirst},
            {"too short", Bytes(vFirst.begin(), vFirst.begin() + 15)},
            {"tag cut off", Bytes(vFirst.begin(), vFirst.end() - (bShort ? 4 : 10))},
        };
        for (const Refused& r : aRefused) {
            SCOPED_TRACE(r.pName);
            EXPECT_EQ(-1, Receive(pSession.get(), r.vWire));
        }
        // One flipped bit anywhere (header, payload, tag) and the datagram is refused.
        const Bytes vGood = oSender.Protect(PlainRtp(104, kSsrc));
        for (size_t nBit = 0; nBit < vGood.size() * 8; nBit += 37) {
            Bytes vFlipped = vGood;
            vFlipped[nBit / 8] ^= static_cast<uint8_t>(1u << (nBit % 8));
            EXPECT_EQ(-1, Receive(pSession.get(), vFlipped)) << "bit " << nBit;
        }
        EXPECT_EQ(0, Receive(pSession.get(), vGood, &vPlain));
        EXPECT_EQ(PlainRtp(104, kSsrc), vPlain);
    }
}

TEST(CSrtpSessionTest, EitherOfTwoKeysAuthenticates)
{
    auto pSession = MakeSession({TestKey(1), TestKey(2)});
    ASSERT_NE(nullptr, pSession);
    SrtpTestSender oOld(TestKey(1), kSsrc);
    SrtpTestSender oNew(TestKey(2), kSsrc + 1);
    SrtpTestSender oThird(TestKey(3), kSsrc + 2);
    for (uint16_t nSeq = 1; nSeq <= 5; ++nSeq) {
        EXPECT_EQ(0, Receive(pSession.get(), oOld.Protect(PlainRtp(nSeq, kSsrc))));
        EXPECT_EQ(0, Receive(pSession.get(), oNew.Protect(PlainRtp(nSeq, kSsrc + 1))));
        EXPECT_EQ(-1, Receive(pSession.get(), oThird.Protect(PlainRtp(nSeq, kSsrc + 2))));
    }
}

TEST(CSrtpSessionTest, ResetLetsASenderRestartedWithItsSsrcBeHeard)
{
    // Regression: a sender that restarts with the same SSRC and a lower index failed every
    // datagram for as long as the old stream's replay window was kept.
    auto pSession = MakeSession({TestKey(1)});
    ASSERT_NE(nullptr, pSession);
    {
        SrtpTestSender oFirstRun(TestKey(1), kSsrc);
        for (uint16_t nSeq = 5000; nSeq < 5500; ++nSeq) {
            ASSERT_EQ(0, Receive(pSession.get(), oFirstRun.Protect(PlainRtp(nSeq, kSsrc))));
        }
    }
    SrtpTestSender oRestarted(TestKey(1), kSsrc);
    EXPECT_EQ(-1, Receive(pSession.get(), oRestarted.Protect(PlainRtp(10, kSsrc))));
    ASSERT_EQ(0, pSession->Reset());
    for (uint16_t nSeq = 11; nSeq < 20; ++nSeq) {
        EXPECT_EQ(0, Receive(pSession.get(), oRestarted.Protect(PlainRtp(nSeq, kSsrc))));
    }
}

TEST(CSrtpSessionTest, ALateJoinFindsTheRolloverCounterWithinItsBound)
{
    // Regression: a receiver that joined after the sender's sequence number had wrapped learnt
    // the stream at rollover counter 0 and failed every datagram.
    struct Case {
        uint32_t nRoc;
        uint16_t nSeq;
        bool bHeard;
    } aCases[] = {
        {1, 10, true},
        {1, 40000, true},
        {7, 30000, true},
        {CSrtpSession::kMaxRocSearch, 100, true},
        {CSrtpSession::kMaxRocSearch + 2, 100, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << "roc " << c.nRoc << " seq " << c.nSeq);
        SrtpTestSender oSender(TestKey(1), kSsrc, false, c.nRoc);
        auto pSession = MakeSession({TestKey(1)});
        ASSERT_NE(nullptr, pSession);
        int nHeard = 0;
        for (uint16_t k = 0; k < 50; ++k) {
            Bytes vPlain;
            const uint16_t nSeq = static_cast<uint16_t>(c.nSeq + k);
            if (Receive(pSession.get(), oSender.Protect(PlainRtp(nSeq, kSsrc)), &vPlain) == 0) {
                EXPECT_EQ(PlainRtp(nSeq, kSsrc), vPlain);
                ++nHeard;
            }
        }
        EXPECT_EQ(c.bHeard ? 50 : 0, nHeard);
    }
}

TEST(CSrtpSessionTest, AForgedDatagramHoldsTheNextSearchBackForItsInterval)
{
    // The search costs up to kMaxRocSearch tag computations: forged datagrams may start one
    // only once per interval, so that a flood cannot make every datagram pay for it.
    SrtpTestSender oSender(TestKey(1), kSsrc, false, 3);
    SrtpTestSender oForger(TestKey(8), kSsrc, false, 3);
    auto pSession = MakeSession({TestKey(1)});
    ASSERT_NE(nullptr, pSession);
    const auto tForged = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, Receive(pSession.get(), oForger.Protect(PlainRtp(1, kSsrc))));
    const int nHeldBack = Receive(pSession.get(), oSender.Protect(PlainRtp(2, kSsrc)));
    // Only a datagram inside the interval must be held back: a build that stalled past it (a
    // loaded sanitizer run) has nothing to show here.
    if (std::chrono::steady_clock::now() - tForged <
        std::chrono::milliseconds(CSrtpSession::kRocSearchIntervalMs)) {
        EXPECT_EQ(-1, nHeldBack);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(CSrtpSession::kRocSearchIntervalMs + 50));
    EXPECT_EQ(0, Receive(pSession.get(), oSender.Protect(PlainRtp(3, kSsrc))));
}
