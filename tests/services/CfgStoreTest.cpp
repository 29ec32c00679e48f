// The configuration store: defaults, typed reads, the entry count, concurrent readers.
#include "cfg.h"
#include "cfg_store.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

// Exercises the store through its calls alone, without a file. Numbers and texts share the same
// keys, so a value set as one can be read as the other. The store is shared by the whole process,
// so a value stays until it is replaced, unset or cleared, and tests that expect an absent key
// depend on that.
TEST(CfgStore, GetIntTable)
{
    cfg_set_int(29, 5, 1);
    cfg_set_int(29, 6, -7);
    cfg_set_string(29, 7, "42");
    cfg_set_string(29, 8, "-3");
    cfg_set_string(29, 9, "4a");
    cfg_set_string(29, 10, "");
    cfg_set_string(29, 11, " 4");
    cfg_set_string(29, 12, "99999999999");
    cfg_set_string(29, 13, "+4");
    // A text is a number only as a whole: digits with an optional minus sign. A letter, a leading
    // blank, a plus sign, an empty text or a value beyond int gives the default, as does key 99,
    // which is not set here.
    struct Case {
        int nKey;
        int nExpect;
    } aCases[] = {{5, 1},     {6, -7},    {7, 42},    {8, -3},    {9, -100},
                  {10, -100}, {11, -100}, {12, -100}, {13, -100}, {99, -100}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nKey);
        EXPECT_EQ(cfg_get_int(29, c.nKey, -100), c.nExpect);
    }
    EXPECT_EQ(cfg_get_int(19, 5, 0), 0) << "sections are separate";
}

TEST(CfgStore, GetStringDefaultsAndCuts)
{
    cfg_set_string(19, 17, "239.1.1.1:5000");
    cfg_set_int(29, 5, 12);
    char aBuf[32];
    // The result is 0 whether the value or the default was copied, so a caller cannot tell the two
    // apart by it.
    EXPECT_EQ(cfg_get_string(19, 17, aBuf, sizeof(aBuf), "0.0.0.0:-1"), 0);
    EXPECT_STREQ(aBuf, "239.1.1.1:5000");
    EXPECT_EQ(cfg_get_string(19, 33, aBuf, sizeof(aBuf), "0.0.0.0:-1"), 0);
    EXPECT_STREQ(aBuf, "0.0.0.0:-1");
    EXPECT_EQ(cfg_get_string(19, 34, aBuf, sizeof(aBuf), nullptr), 0);
    EXPECT_STREQ(aBuf, "");
    EXPECT_EQ(cfg_get_string(29, 5, aBuf, sizeof(aBuf), ""), 0);
    EXPECT_STREQ(aBuf, "12");

    char aSmall[6];
    memset(aSmall, 'x', sizeof(aSmall));
    // A size of 5 leaves room for 4 characters and the terminator.
    cfg_get_string(19, 17, aSmall, 5, "");
    EXPECT_STREQ(aSmall, "239.");
    EXPECT_EQ(aSmall[5], 'x') << "written past the size";
    EXPECT_EQ(cfg_get_string(19, 17, nullptr, 5, ""), -1);
    EXPECT_EQ(cfg_get_string(19, 17, aBuf, 0, ""), -1);

    EXPECT_EQ(cfg_set_string(19, 17, nullptr), -1);
    cfg_unset(19, 17);
    cfg_get_string(19, 17, aBuf, sizeof(aBuf), "gone");
    EXPECT_STREQ(aBuf, "gone");
}

// Without a fixed number the count is the highest used entry plus one, gaps included: a label at
// entry 2 gives 3, a channel at entry 4 gives 5.
TEST(CfgStore, ListenNumDerivedFromEntriesOrFixed)
{
    EXPECT_EQ(get_multicast_listen_num(), 0);
    cfg_set_string(19, 16 * 2 + 16, "Lobby");  // label of entry 2 only
    EXPECT_EQ(get_multicast_listen_num(), 3);
    cfg_set_string(19, 16 * 4 + 17, "239.1.1.1:5000");
    EXPECT_EQ(get_multicast_listen_num(), 5);
    // Key 162 is 16 * 9 + 18, neither a label nor a channel, and key 5 lies below the first entry.
    cfg_set_int(19, 16 * 9 + 18, 1);  // not an entry key
    cfg_set_int(19, 5, 1);
    EXPECT_EQ(get_multicast_listen_num(), 5);
    cfg_set_multicast_listen_num(2);
    EXPECT_EQ(get_multicast_listen_num(), 2);
    // A negative number returns to the derived count; the entries were kept meanwhile.
    cfg_set_multicast_listen_num(-1);
    EXPECT_EQ(get_multicast_listen_num(), 5);
    cfg_clear();
    EXPECT_EQ(get_multicast_listen_num(), 0);
    EXPECT_EQ(cfg_get_int(19, 5, -1), -1);
}

TEST(CfgStore, ReadersSeeWholeValuesWhileWritersChangeThem)
{
    // Fault guarded against: a reader copying a text while a writer replaces it.
    const std::string strA(40, 'a');
    const std::string strB(40, 'b');
    std::atomic<bool> bStop{false};
    std::thread writer([&]() {
        for (int i = 0; i < 20000; ++i) {
            cfg_set_string(19, 16, (i % 2 == 0) ? strA.c_str() : strB.c_str());
            cfg_set_int(29, 5, i);
        }
        bStop = true;
    });
    int nBad = 0;
    while (!bStop.load()) {
        char aBuf[64];
        // The default is one of the two valid texts, so a read before the first write is not
        // counted as bad.
        cfg_get_string(19, 16, aBuf, sizeof(aBuf), strA.c_str());
        if (strA != aBuf && strB != aBuf) {
            ++nBad;
        }
        (void)cfg_get_int(29, 5, 0);
    }
    writer.join();
    EXPECT_EQ(nBad, 0);
}
