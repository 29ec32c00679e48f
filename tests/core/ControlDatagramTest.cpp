// What a channel makes of a datagram on its control address: the two forms, the commands, the
// group and port of the 16-byte form, and every length but the two.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ControlDatagram.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes v;
    for (uint32_t n : words) {
        for (int nShift = 24; nShift >= 0; nShift -= 8)
            v.push_back(static_cast<uint8_t>(n >> nShift));
    }
    return v;
}

// The channel under judgement: 239.1.1.1:5000.
const uint32_t kGroup = 0xEF010101u;
const int32_t kPort = 5000;

TEST(ControlDatagramTest, JudgesEachFormForTheChannel)
{
    struct Case {
        const char* pName;
        Bytes vData;
        bool bSole;
        ControlVerdict eExpected;
    } cases[] = {
        {"16-byte stop", Words({1, 7, kGroup, 5000}), false, kControlVerdictStop},
        {"16-byte start", Words({1, 6, kGroup, 5000}), false, kControlVerdictStart},
        {"16-byte stop, seconds all ones", Words({0xFFFFFFFFu, 7, kGroup, 5000}), true,
         kControlVerdictStop},
        {"16-byte stop, another group", Words({1, 7, kGroup + 1, 5000}), true,
         kControlVerdictOtherGroup},
        {"16-byte stop, another port", Words({1, 7, kGroup, 5002}), true,
         kControlVerdictOtherGroup},
        {"16-byte stop, port in the high half", Words({1, 7, kGroup, 5000u << 16}), true,
         kControlVerdictOtherGroup},
        {"16-byte, group in host order", Words({1, 7, 0x010101EFu, 5000}), true,
         kControlVerdictOtherGroup},
        {"8-byte stop, sole channel", Words({1, 7}), true, kControlVerdictStop},
        {"8-byte start, sole channel", Words({1, 6}), true, kControlVerdictStart},
        {"8-byte stop, shared address", Words({1, 7}), false, kControlVerdictUnnamed},
        {"command 0", Words({1, 0, kGroup, 5000}), true, kControlVerdictBadCommand},
        {"command 7 in host order", Words({1, 0x07000000u, kGroup, 5000}), true,
         kControlVerdictBadCommand},
        {"8-byte command 8", Words({1, 8}), true, kControlVerdictBadCommand},
        {"empty", Bytes(), true, kControlVerdictBadSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(c.eExpected,
                  JudgeControlDatagram(c.vData.data(), static_cast<int32_t>(c.vData.size()), kGroup,
                                       kPort, c.bSole));
    }
}

// Every length but 8 and 16 is refused before a field is read (a stop cut short or padded is
// not taken as one); run under ASan, a read past the end would show.
TEST(ControlDatagramTest, EveryOtherLengthIsRefusedWithoutReadingPastIt)
{
    const Bytes vFull = Words({1, 7, kGroup, 5000, 0, 0, 0, 0});
    for (int32_t nLen = 0; nLen <= static_cast<int32_t>(vFull.size()); ++nLen) {
        SCOPED_TRACE(nLen);
        Bytes vCut(vFull.begin(), vFull.begin() + nLen);
        const ControlVerdict eVerdict =
            JudgeControlDatagram(vCut.data(), nLen, kGroup, kPort, true);
        if (nLen == 8 || nLen == 16) {
            EXPECT_EQ(kControlVerdictStop, eVerdict);
        } else {
            EXPECT_EQ(kControlVerdictBadSize, eVerdict);
        }
    }
    EXPECT_EQ(kControlVerdictBadSize, JudgeControlDatagram(nullptr, 16, kGroup, kPort, true));
}

}  // namespace
