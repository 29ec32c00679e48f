// The utility library's contract: digit test, bounded copy, comparisons.
#include "zulib.h"

#include <gtest/gtest.h>

#include <string.h>

// Pins down the zu_ helpers by direct calls, chiefly at their edges: null pointers, empty strings,
// counts of zero or less and buffers one byte short. The tests share no state, so their order does
// not matter.
TEST(Zulib, StrIsDigitTable)
{
    struct Case {
        const char* psz;
        bool bDigit;
    } aCases[] = {
        {"-1", true},   {"42", true},  {"0", true},      {"-0007", true}, {"", false},
        {"-", false},   {"4a", false}, {"+4", false},    {" 4", false},   {"4 ", false},
        {"--1", false}, {"1-", false}, {nullptr, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.psz != nullptr ? c.psz : "(null)");
        EXPECT_EQ(zu_str_isdigit(c.psz) != 0, c.bDigit);
    }
}

TEST(Zulib, StrcpySCutsAndNeverWritesPastTheSize)
{
    struct Case {
        const char* pszSrc;
        // Counts the NUL: size 8 holds seven characters, so "abcdefgh" is cut to "abcdefg" and
        // reported with -1.
        int nSize;
        const char* pszExpect;
        int nRet;
    } aCases[] = {
        {"abc", 8, "abc", 0},           {"abcdefg", 8, "abcdefg", 0},  // exactly fits with its NUL
        {"abcdefgh", 8, "abcdefg", -1}, {"abc", 1, "", -1},           {nullptr, 8, "", -1},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszSrc != nullptr ? c.pszSrc : "(null)");
        char aBuf[16];
        // The filler makes a stray write visible: with size 1, bytes 1 to 15 must still be 'x'.
        memset(aBuf, 'x', sizeof(aBuf));
        EXPECT_EQ(zu_strcpy_s(aBuf, c.nSize, c.pszSrc), c.nRet);
        EXPECT_STREQ(aBuf, c.pszExpect);
        for (int i = c.nSize; i < static_cast<int>(sizeof(aBuf)); ++i) {
            EXPECT_EQ(aBuf[i], 'x') << "byte " << i << " written past the size";
        }
    }
    char c = 'x';
    // Size 0 leaves no room even for the NUL, so the destination must stay untouched.
    EXPECT_EQ(zu_strcpy_s(&c, 0, "a"), -1);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(zu_strcpy_s(nullptr, 8, "a"), -1);
}

TEST(Zulib, StrcpySReadsSourceOnlyWithinTheSize)
{
    // A source without NUL within reach must not be read past the destination size.
    char aSrc[4] = {'a', 'b', 'c', 'd'};
    char aDst[4];
    // aSrc has no NUL, so taking its length first would run off the array. Three characters and a
    // NUL fill aDst.
    EXPECT_EQ(zu_strcpy_s(aDst, sizeof(aDst), aSrc), -1);
    EXPECT_STREQ(aDst, "abc");
}

TEST(Zulib, ComparisonsAndSearch)
{
    EXPECT_EQ(zu_strcmp("abc", "abc"), 0);
    EXPECT_NE(zu_strcmp("abc", "abd"), 0);
    EXPECT_NE(zu_strcmp("abc", nullptr), 0);
    // Null equals only null; against a string it compares as different.
    EXPECT_EQ(zu_strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(zu_strcasecmp("LoBBy", "lobby"), 0);
    EXPECT_NE(zu_strcasecmp("lobby", "lobb"), 0);
    EXPECT_NE(zu_strcasecmp("a", nullptr), 0);

    const char* psz = "239.1.1.1:5000";
    EXPECT_EQ(zu_strchr(psz, ':'), psz + 9);
    EXPECT_EQ(zu_strchr("nocolon", ':'), nullptr);
    EXPECT_EQ(zu_strchr(nullptr, ':'), nullptr);

    EXPECT_EQ(zu_strlen("abc"), 3);
    EXPECT_EQ(zu_strlen(nullptr), 0);
    EXPECT_NE(zu_str_isempty(""), 0);
    EXPECT_NE(zu_str_isempty(nullptr), 0);
    EXPECT_EQ(zu_str_isempty("a"), 0);
}

TEST(Zulib, MemoryOpsIgnoreNonPositiveCounts)
{
    char aBuf[4] = {'a', 'b', 'c', 'd'};
    zu_memset(aBuf, 'z', 0);
    // A negative count converted to size_t would be huge and run far past the four bytes.
    zu_memset(aBuf, 'z', -5);
    zu_memcpy(aBuf, "wxyz", -1);
    EXPECT_EQ(memcmp(aBuf, "abcd", 4), 0);
    zu_memset(aBuf, 'z', 2);
    zu_memcpy(aBuf + 2, "xy", 2);
    EXPECT_EQ(memcmp(aBuf, "zzxy", 4), 0);
    EXPECT_GT(zu_thread_gettid(), 0);
}
