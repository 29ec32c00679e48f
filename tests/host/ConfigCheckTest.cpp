// The daemon's checks of a configuration file before it is taken: channel entries judged where
// the operator wrote them (FILE:LINE), the same group:port refused a second time, a file with
// neither [multicast] nor [network] refused, and the channel count of a file taken.
#include "CConfigCheck.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "cfg.h"
#include "cfg_store.h"

namespace {

class ConfigCheckTest : public testing::Test {
protected:
    // Loads strText as a file through the check; "" when taken, else the message after the
    // file name.
    std::string Load(const std::string& strText)
    {
        const std::string strPath = m_dir.Path() + "/t.conf";
        std::ofstream(strPath, std::ios::trunc) << strText;
        char szErr[512] = "";
        if (cfg_load_file_checked(strPath.c_str(), &CConfigCheck::Check, &m_check, nullptr, 0,
                                  nullptr, szErr, sizeof(szErr)) == 0) {
            return "";
        }
        const std::string strErr = szErr;
        return strErr.compare(0, strPath.size(), strPath) == 0 ? strErr.substr(strPath.size())
                                                               : "(other file) " + strErr;
    }

    TempDir m_dir{"tolvane-config-check."};
    CConfigCheck m_check;
};

// Regression: entries such as "239.1.1.1:abc", a group with no port, port 0 and
// "239.10.0.12 junk:5018" were taken as port 0 (a listen socket on a random port) or whole,
// without a word; the same group:port twice reported one page twice.
TEST_F(ConfigCheckTest, ChannelEntriesAreRefusedAtTheirLine)
{
    struct Case {
        const char* pEntry;
        const char* pError;  // after "FILE:3: channel.0 = 'ENTRY': "; nullptr when taken
    } cases[] = {
        {"239.1.1.1:5000", nullptr},
        {"224.0.1.0:1", nullptr},
        {"239.255.255.255:65535", nullptr},
        {"239.1.1.1:abc", "port 'abc' is not a number from 1 to 65535"},
        {"239.1.1.1", "no port (write group:port, for example 239.1.1.1:5000)"},
        {"239.1.1.1:0", "port '0' is not a number from 1 to 65535"},
        {"239.1.1.1:", "port '' is not a number from 1 to 65535"},
        {"239.1.1.1:65536", "port '65536' is not a number from 1 to 65535"},
        {"239.1.1.1:-1", "port '-1' is not a number from 1 to 65535"},
        {"239.1.1.1:05000", "port '05000' is not a number from 1 to 65535"},
        {"239.1.1.1:5000 x", "port '5000 x' is not a number from 1 to 65535"},
        {"239.10.0.12 junk:5018", "'239.10.0.12 junk' is not an IPv4 address"},
        {"239.1.1:5000", "'239.1.1' is not an IPv4 address"},
        {"239.1.1.256:5000", "'239.1.1.256' is not an IPv4 address"},
        {"paging.example:5000", "'paging.example' is not an IPv4 address"},
        {"0.0.0.0:-1", "port '-1' is not a number from 1 to 65535"},
        {"0.0.0.0:5000", "0.0.0.0 is not a multicast group (224.0.0.0/4)"},
        {"10.1.2.3:5000", "10.1.2.3 is not a multicast group (224.0.0.0/4)"},
        {"223.255.255.255:5000", "223.255.255.255 is not a multicast group (224.0.0.0/4)"},
        {"240.0.0.1:5000", "240.0.0.1 is not a multicast group (224.0.0.0/4)"},
        {"224.0.0.1:5000", "224.0.0.1 is in 224.0.0.0/24, kept for link-local control traffic"},
        {"224.0.0.255:5000", "224.0.0.255 is in 224.0.0.0/24, kept for link-local control traffic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pEntry);
        const std::string strError =
            Load(std::string("[multicast]\n; entry\nchannel.0 = ") + c.pEntry + "\n");
        if (c.pError == nullptr) {
            EXPECT_EQ(strError, "");
            EXPECT_EQ(m_check.GetChannelCount(), 1);
        } else {
            EXPECT_EQ(strError, std::string(":3: channel.0 = '") + c.pEntry + "': " + c.pError);
        }
    }
}

TEST_F(ConfigCheckTest, TheSameGroupAndPortTwiceNamesTheFirstEntryAndItsLine)
{
    EXPECT_EQ(Load("[multicast]\nchannel.0 = 239.1.1.1:5000\nchannel.1 = 239.1.1.2:5000\n"
                   "channel.2 = 239.1.1.1:5002\n[19]\n81 = 239.1.1.2:5000\n"),
              ":6: channel.4 = '239.1.1.2:5000': the same group and port as channel.1 (line 3)");
    // Spelled by key number, a channel entry is still one.
    EXPECT_EQ(Load("[19]\n17 = 239.1.1.1:abc\n"),
              ":2: channel.0 = '239.1.1.1:abc': port 'abc' is not a number from 1 to 65535");
    // Labels and other keys of the section are not channel entries (key 18 is entry 0's
    // source list, checked as such).
    EXPECT_EQ(Load("[multicast]\nlabel.0 = 239.1.1.1:5000\nlabel.1 = 239.1.1.1:5000\n"
                   "[19]\n22 = anything\n"),
              "");
    EXPECT_EQ(m_check.GetChannelCount(), 0);
}

// Regression: an entry numbered 1024 or above was taken, and the library, which reads no
// further, never served it without a word.
TEST_F(ConfigCheckTest, AnEntryTheLibraryNeverReadsIsRefusedAtItsLine)
{
    EXPECT_EQ(Load("[multicast]\nchannel.1023 = 239.1.1.1:5000\n"), "");
    EXPECT_EQ(Load("[multicast]\nchannel.0 = 239.1.1.1:5000\nchannel.1024 = 239.1.1.2:5000\n"),
              ":3: channel.1024 = '239.1.1.2:5000': entries numbered 1024 and above are never "
              "served");
    EXPECT_EQ(Load("[19]\n16401 = 239.1.1.3:5000\n"),
              ":2: channel.1024 = '239.1.1.3:5000': entries numbered 1024 and above are never "
              "served");
}

// Regression: an empty file (or one with neither section) was taken silently, and from then on
// no page was reported.
TEST_F(ConfigCheckTest, AFileNeedsAMulticastOrNetworkSection)
{
    struct Case {
        const char* pText;
        const char* pError;  // nullptr when taken
        int nChannels;
    } cases[] = {
        {"", ": no [multicast] or [network] section", 0},
        {"; only comments\n\n", ": no [multicast] or [network] section", 0},
        {"[50]\n1 = x\n", ": no [multicast] or [network] section", 0},
        {"[multicast]\n", nullptr, 0},
        {"[network]\nup = 1\n", nullptr, 0},
        {"[19]\n", nullptr, 0},
        {"[29]\n5 = 1\n[multicast]\nchannel.3 = 239.2.2.2:7000\n", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pText);
        EXPECT_EQ(Load(c.pText), c.pError == nullptr ? "" : c.pError);
        if (c.pError == nullptr) {
            EXPECT_EQ(m_check.GetChannelCount(), c.nChannels);
        }
    }
}

}  // namespace

// A channel's guards: a source list, keys and a suite that the library could not use are
// refused at their line, and a key's text never appears in the message.
TEST_F(ConfigCheckTest, GuardsAreRefusedAtTheirLineWithoutTheKeyText)
{
    const std::string strKey = "inline:" + std::string("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk");
    const std::string strKeyB = "inline:" + std::string("MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0");
    const std::string strBadKey = strKey.substr(0, strKey.size() - 1) + "*";
    const std::string strNine =
        "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5,10.0.0.6,10.0.0.7,"
        "10.0.0.8,10.0.0.9";
    struct Case {
        std::string strLine;
        const char* pError;  // after "FILE:4: "; nullptr when taken
    } cases[] = {
        {"source.0 = 192.0.2.1", nullptr},
        {"source.0 = 192.0.2.1, 192.0.2.2,192.0.2.3", nullptr},
        {"source.0 = 239.1.1.1",
         "source.0 = '239.1.1.1': 239.1.1.1 is not a unicast sender address"},
        {"source.0 = 0.0.0.0", "source.0 = '0.0.0.0': 0.0.0.0 is not a unicast sender address"},
        {"source.0 = 192.0.2.1,,192.0.2.2",
         "source.0 = '192.0.2.1,,192.0.2.2': '' is not an IPv4 address"},
        {"source.0 = pbx.example",
         "source.0 = 'pbx.example': 'pbx.example' is not an IPv4 address"},
        {"source.0 = " + strNine, nullptr},  // message checked below
        {"key.0 = " + strKey, nullptr},
        {"key.0 = " + strKey + " " + strKeyB, nullptr},
        {"key.0 = " + strKey + " " + strKeyB + " " + strKey,
         "key.0: give one or two keys, each inline: and 40 base64 characters (key text not shown)"},
        {"key.0 = " + strBadKey,
         "key.0: a key is not inline: and 40 base64 characters (a 16-byte key and a 14-byte salt; "
         "key text not shown)"},
        {"key.0 = " + strKey.substr(7),
         "key.0: a key is not inline: and 40 base64 characters (a 16-byte key and a 14-byte salt; "
         "key text not shown)"},
        {"suite.0 = AES_CM_128_HMAC_SHA1_32", nullptr},
        {"suite.0 = AES_CM_128_HMAC_SHA1_8",
         "suite.0 = 'AES_CM_128_HMAC_SHA1_8': 'AES_CM_128_HMAC_SHA1_8' is not "
         "AES_CM_128_HMAC_SHA1_80 or AES_CM_128_HMAC_SHA1_32"},
        {"key.1 = " + strKey, "key.1 without channel.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strLine.substr(0, 12));
        const std::string strError =
            Load("[multicast]\n; entry\nchannel.0 = 239.1.1.1:5000\n" + c.strLine + "\n");
        if (c.strLine.find(strNine) != std::string::npos) {
            EXPECT_NE(strError.find("more than 8 sources"), std::string::npos);
        } else if (c.pError == nullptr) {
            EXPECT_EQ(strError, "");
        } else {
            EXPECT_EQ(strError, std::string(":4: ") + c.pError);
        }
        EXPECT_EQ(strError.find(strKey.substr(7, 20)), std::string::npos);
        EXPECT_EQ(strError.find(strBadKey.substr(7, 20)), std::string::npos);
        EXPECT_EQ(m_check.HasKeys(), c.pError == nullptr && c.strLine.compare(0, 4, "key.") == 0);
    }
}

// A control address (control.N, key 16 * N + 20) is checked like a channel entry, at its line:
// one the daemon took unchecked would leave the channel without its sender's stop, or, on a
// channel's own group and port, make the two sockets take each other's datagrams.
TEST_F(ConfigCheckTest, ControlAddressesAreCheckedAtTheirLine)
{
    struct Case {
        const char* pFile;
        const char* pError;  // "" when taken
    } cases[] = {
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\ncontrol.0 = 239.1.1.1:6061\n", ""},
        // Channels may share one control address.
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\nchannel.1 = 239.1.1.2:5002\n"
         "control.0 = 239.1.1.9:6061\ncontrol.1 = 239.1.1.9:6061\n",
         ""},
        // The entry comes after its control line; the key-number spelling counts too.
        {"[multicast]\ncontrol.0 = 239.1.1.1:6061\nchannel.0 = 239.1.1.1:5000\n", ""},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\n[19]\n20 = 239.1.1.1:abc\n",
         ":4: control.0 = '239.1.1.1:abc': port 'abc' is not a number from 1 to 65535"},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\ncontrol.0 = 10.1.2.3:6061\n",
         ":3: control.0 = '10.1.2.3:6061': 10.1.2.3 is not a multicast group (224.0.0.0/4)"},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\ncontrol.0 = 239.1.1.1\n",
         ":3: control.0 = '239.1.1.1': no port (write group:port, for example 239.1.1.1:5000)"},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\nchannel.1 = 239.1.1.2:5002\n"
         "control.0 = 239.1.1.2:5002\n",
         ":4: control.0 = '239.1.1.2:5002': the group and port of channel.1 (line 3)"},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\ncontrol.3 = 239.1.1.1:6061\n",
         ":3: control.3 = '239.1.1.1:6061': there is no channel.3"},
        {"[multicast]\ncontrol.x = 239.1.1.1:6061\n", ":2: bad entry number in 'control.x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pFile);
        EXPECT_EQ(Load(c.pFile), c.pError);
    }
}
