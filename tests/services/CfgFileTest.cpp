// The configuration file loader: the format, faults reported as FILE:LINE, the store replaced
// only by a file that parses whole, and the sections that changed.
#include "cfg.h"
#include "cfg_store.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

class CfgFile : public ::testing::Test {
protected:
    std::string Write(const std::string& strName, const std::string& strText)
    {
        std::string strPath = m_dir.Path() + "/" + strName;
        std::ofstream(strPath) << strText;
        return strPath;
    }
    // Loads strPath; returns the result, with the changed sections and the message.
    int Load(const std::string& strPath, std::vector<int>* pvChanged = nullptr,
             std::string* pstrErr = nullptr)
    {
        int anChanged[8];
        int nChanged = -1;
        char szErr[256];
        int nRc = cfg_load_file(strPath.c_str(), anChanged, 8, &nChanged, szErr, sizeof(szErr));
        if (pvChanged != nullptr) {
            pvChanged->assign(anChanged, anChanged + nChanged);
        }
        if (pstrErr != nullptr) {
            *pstrErr = szErr;
        }
        return nRc;
    }
    static std::string Text(int nSection, int nKey)
    {
        char aBuf[128];
        cfg_get_string(nSection, nKey, aBuf, sizeof(aBuf), "(unset)");
        return aBuf;
    }

    TempDir m_dir{"tolvane-ipc-test-"};
};

const char* const kGoodFile =
    "; Paging channels of the lobby phone\n"
    "# both comment characters work at the start of a line\n"
    "\n"
    "[multicast]\n"
    "channel.0 = 239.1.1.1:5000   ; the lobby\n"
    "label.0   = Lobby\n"
    "    channel.1 = 239.1.1.2:5002\n"
    "    label.1 = Warehouse East\n"
    "count = 3\r\n"
    "\n"
    "[network]\n"
    "up = 1\n"
    "ip = 192.0.2.10\n"
    "\n"
    "[19]\n"
    "49 = 239.1.1.3:5004\n"
    "[ 40 ]\n"
    "3 = 7\n";

}  // namespace

TEST_F(CfgFile, GoodFileFillsTheStore)
{
    cfg_set_string(19, 16 * 7 + 16, "left over");
    std::vector<int> vChanged;
    std::string strErr;
    ASSERT_EQ(Load(Write("good.ini", kGoodFile), &vChanged, &strErr), 0) << strErr;
    EXPECT_EQ(strErr, "");
    EXPECT_EQ(Text(19, 17), "239.1.1.1:5000");
    EXPECT_EQ(Text(19, 16), "Lobby");
    EXPECT_EQ(Text(19, 33), "239.1.1.2:5002");
    EXPECT_EQ(Text(19, 32), "Warehouse East");
    EXPECT_EQ(Text(19, 49), "239.1.1.3:5004");
    EXPECT_EQ(get_multicast_listen_num(), 3);
    EXPECT_EQ(cfg_get_int(29, 5, 0), 1);
    EXPECT_EQ(Text(29, 21), "192.0.2.10");
    EXPECT_EQ(cfg_get_int(40, 3, 0), 7);
    EXPECT_EQ(Text(19, 16 * 7 + 16), "(unset)") << "the file replaces the store whole";
    EXPECT_EQ(vChanged, (std::vector<int>{19, 29, 40}));
}

TEST_F(CfgFile, BadFilesNameTheLineAndKeepTheStore)
{
    struct Case {
        const char* pszText;
        const char* pszWhat;  // expected after "PATH:"
    } aCases[] = {
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\ngarbage\n",
         "3: expected [section] or key = value"},
        {"[multicast\nchannel.0 = 1\n", "1: expected [section] or key = value"},
        {"[nosuch]\nx = 1\n", "2: unknown section [nosuch] (use multicast, network or a number)"},
        {"[network]\nmask = 1\n", "2: unknown key 'mask' in [network]"},
        {"[network]\nup = yes\n", "2: up must be 0 or 1, not 'yes'"},
        {"[multicast]\nlabel.0 = A\n; again\nlabel.0 = B\n",
         "4: 'label.0' sets key 16 of section 19 again (first on line 2)"},
        {"[multicast]\nchannel.0 = A\n[19]\n17 = B\n",
         "4: '17' sets key 17 of section 19 again (first on line 2)"},
        {"[multicast]\nchannel.x = 1\n", "2: bad entry number in 'channel.x'"},
        {"[multicast]\ncount = -1\n", "2: count must be a whole number of 0 or more, not '-1'"},
        {"[multicast]\ncount = 1\ncount = 2\n", "3: 'count' given twice (first on line 2)"},
        {"x = 1\n", "1: 'x' comes before any [section]"},
        {"[network]\nbad line\nup = 2\n", "2: expected [section] or key = value"},
        {"[network]\nup = 2\nbad line\n", "2: up must be 0 or 1, not '2'"},
        {"[network]\nip = 1\nip = 2\n", "3: 'ip' sets key 21 of section 29 again (first on line 2)"},
    };
    cfg_set_string(29, 21, "kept");
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszText);
        std::string strPath = Write("bad.ini", c.pszText);
        std::vector<int> vChanged{99};
        std::string strErr;
        EXPECT_EQ(Load(strPath, &vChanged, &strErr), -1);
        EXPECT_EQ(strErr, strPath + ":" + c.pszWhat);
        EXPECT_TRUE(vChanged.empty());
        EXPECT_EQ(Text(29, 21), "kept");
    }
}

TEST_F(CfgFile, OverlongLineIsAFaultOfItsOwn)
{
    // Fault guarded against: a line longer than the parser's buffer read as two lines, the
    // second half silently taken as a pair and every later line number off by one.
    std::string strText = "[multicast]\nlabel.0 = " + std::string(250, 'x') + " = y\nlabel.1 = z\n";
    std::string strPath = Write("long.ini", strText);
    std::string strErr;
    EXPECT_EQ(Load(strPath, nullptr, &strErr), -1);
    EXPECT_EQ(strErr, strPath + ":2: line longer than 197 characters");
}

TEST_F(CfgFile, MissingFileAndShortErrorBuffer)
{
    std::string strPath = m_dir.Path() + "/none.ini";
    std::string strErr;
    EXPECT_EQ(Load(strPath, nullptr, &strErr), -1);
    EXPECT_EQ(strErr, strPath + ": cannot open: No such file or directory");

    char szSmall[8];
    memset(szSmall, 'x', sizeof(szSmall));
    EXPECT_EQ(cfg_load_file(strPath.c_str(), nullptr, 0, nullptr, szSmall, 6), -1);
    EXPECT_EQ(strlen(szSmall), 5u);
    EXPECT_EQ(szSmall[6], 'x');
    EXPECT_EQ(cfg_load_file(nullptr, nullptr, 0, nullptr, nullptr, 0), -1);
}

TEST_F(CfgFile, ReportsOnlyTheSectionsThatChanged)
{
    const std::string strBase = "[multicast]\nchannel.0 = 239.1.1.1:5000\n[network]\nup = 1\n";
    struct Step {
        std::string strText;
        std::vector<int> vChanged;
    } aSteps[] = {
        {strBase, {19, 29}},
        {strBase, {}},
        {"; only a comment more\n" + strBase, {}},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\n[network]\nup = 0\n", {29}},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\ncount = 1\n[network]\nup = 0\n", {}},
        {"[multicast]\nchannel.0 = 239.1.1.1:5000\ncount = 2\n[network]\nup = 0\n", {19}},
        {"[multicast]\n[network]\nup = 0\n[50]\n1 = x\n", {19, 50}},
        {"", {29, 50}},
    };
    for (const Step& step : aSteps) {
        SCOPED_TRACE(step.strText);
        std::vector<int> vChanged;
        std::string strErr;
        ASSERT_EQ(Load(Write("step.ini", step.strText), &vChanged, &strErr), 0) << strErr;
        EXPECT_EQ(vChanged, step.vChanged);
    }
    int nCount = -1;
    Write("a.ini", "[network]\nup = 1\n");
    EXPECT_EQ(cfg_load_file((m_dir.Path() + "/a.ini").c_str(), nullptr, 0, &nCount, nullptr, 0), 0);
    EXPECT_EQ(nCount, 1) << "without an array, the count of changed sections";
}
