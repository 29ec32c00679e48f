// The configuration file loader: the format, faults reported as FILE:LINE, the store replaced
// only by a file that parses whole, and the sections that changed.
#include "cfg.h"
#include "cfg_store.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

// Drives the loader through real files: a test writes a text into its temporary directory, loads
// it, and reads the store back through numbered sections and keys. Load turns the loader's output
// arrays into C++ values, and Text makes an absent key visible. In the files [multicast] is
// section 19 and [network] is section 29. The store belongs to the process and not to the fixture,
// so what one load leaves there is what the next load is compared with.
class CfgFile : public ::testing::Test {
protected:
    std::string Write(const std::string& strName, const std::string& strText)
    {
        std::string strPath = m_dir.Path() + "/" + strName;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(strPath) << strText;
        return strPath;
    }
    // Loads strPath; returns the result, with the changed sections and the message.
    int Load(const std::string& strPath, std::vector<int>* pvChanged = nullptr,
             std::string* pstrErr = nullptr)
    {
        int anChanged[8];
        // The count is used below as the end of a range, so the loader has to store one from 0 to
        // 8 even when it refuses the file. A test that changes more than 8 sections needs a larger
        // array.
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
    // Reads a key as text, with "(unset)" standing for a key that is absent, so that absent and
    // empty differ. A value longer than 127 characters would come back cut.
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
    "recv_buffer = 262144\n"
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
    EXPECT_EQ(cfg_get_int(19, CFG_KEY_RECV_BUFFER, 0), 262144);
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
        {"[network]\nip = 1\nip = 2\n",
         "3: 'ip' sets key 21 of section 29 again (first on line 2)"},
        {"[multicast]\nrecv_buffer = 1M\n",
         "2: recv_buffer must be a whole number of bytes from 0 to 16777216, not '1M'"},
        {"[multicast]\nrecv_buffer = 16777217\n",
         "2: recv_buffer must be a whole number of bytes from 0 to 16777216, not '16777217'"},
        // The key number is checked as the name is: a buffer size the library would refuse.
        {"[19]\n1 = -1\n",
         "2: recv_buffer must be a whole number of bytes from 0 to 16777216, not '-1'"},
        {"[multicast]\nrecv_buffer = 0\n[19]\n1 = 0\n",
         "4: '1' sets key 1 of section 19 again (first on line 2)"},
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
    // The long line has 10 + 250 + 4 = 264 characters. Cut at 197, its rest would be 63 times x
    // and " = y", which looks like a valid pair.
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
    // The size given is 6 although the array has 8 bytes: 5 characters and the terminator fill
    // bytes 0 to 5, and byte 6 must keep its x.
    EXPECT_EQ(cfg_load_file(strPath.c_str(), nullptr, 0, nullptr, szSmall, 6), -1);
    EXPECT_EQ(strlen(szSmall), 5u);
    EXPECT_EQ(szSmall[6], 'x');
    // With no path and no place for a message the call must still return an error.
    EXPECT_EQ(cfg_load_file(nullptr, nullptr, 0, nullptr, nullptr, 0), -1);
}

// The steps build on each other: each expected list is the difference from the store the step
// before left. A count of 1 changes nothing, because the single entry already gives 1, while a
// count of 2 changes section 19. The empty file at the end reports 29 and 50 but not 19, which the
// step before had already emptied. The first step needs a store that does not yet hold its values.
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
    // The last step left the store empty, so this file changes section 29 alone.
    int nCount = -1;
    Write("a.ini", "[network]\nup = 1\n");
    EXPECT_EQ(cfg_load_file((m_dir.Path() + "/a.ini").c_str(), nullptr, 0, &nCount, nullptr, 0), 0);
    EXPECT_EQ(nCount, 1) << "without an array, the count of changed sections";
}

// Regression: the loader opened the path with fopen and read it with getline, so a FIFO put in
// place of the file blocked the caller until a writer came, and --config /dev/zero read until
// memory ran out and was then taken as an empty file. Only a regular file (or a link to one)
// of at most 1 MiB is read; anything else is refused without waiting and the store is kept.
TEST_F(CfgFile, ReadsOnlyARegularFileOfBoundedSizeAndNeverWaits)
{
    // The address is the marker for the refusals below: it must survive each of them.
    const std::string strGood = Write("good.ini", "[network]\nup = 1\nip = 192.0.2.1\n");
    ASSERT_EQ(Load(strGood), 0);
    const std::string strFifo = m_dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strLinkToZero = m_dir.Path() + "/zero";
    ASSERT_EQ(symlink("/dev/zero", strLinkToZero.c_str()), 0);
    // The valid ip line in front would show up in the store if the loader read the first part of
    // the file and dropped the rest.
    const std::string strBig =
        Write("big.ini", "[network]\nip = 192.0.2.9\n" + std::string(1024 * 1024, ';') + "\n");
    const std::string strDir = m_dir.Path() + "/dir";
    ASSERT_EQ(mkdir(strDir.c_str(), 0700), 0);
    struct Case {
        std::string strPath;
        std::string strError;
    } aCases[] = {
        {strFifo, strFifo + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {strLinkToZero, strLinkToZero + ": not a regular file"},
        {strDir, strDir + ": not a regular file"},
        {strBig, strBig + ": larger than 1 MiB"},
        {m_dir.Path() + "/missing",
         m_dir.Path() + "/missing: cannot open: No such file or directory"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.strPath);
        std::string strErr;
        EXPECT_EQ(Load(c.strPath, nullptr, &strErr), -1);
        EXPECT_EQ(strErr, c.strError);
        EXPECT_EQ(Text(29, 21), "192.0.2.1") << "a refused file changes nothing";
    }
    // A file of exactly the bound is read; so is a link to a regular file.
    std::string strExact = "[network]\nip = 192.0.2.2\n";
    // Fills up with comment lines of 99 characters and a newline, short enough for the limit on
    // line length. The loop stops with 1 to 100 bytes left, so the subtraction after it cannot go
    // below zero.
    while (strExact.size() + 100 < 1024 * 1024) {
        strExact += std::string(99, ';') + "\n";
    }
    // The text starts with 25 bytes and the loop adds 10485 lines of 100, which makes 1048525. The
    // last 51 bytes are 50 semicolons and a newline.
    strExact += std::string(1024 * 1024 - strExact.size() - 1, ';') + "\n";
    const std::string strAtBound = Write("exact.ini", strExact);
    std::string strErr;
    EXPECT_EQ(Load(strAtBound, nullptr, &strErr), 0) << strErr;
    EXPECT_EQ(Text(29, 21), "192.0.2.2");
    const std::string strLink = m_dir.Path() + "/link.ini";
    // The link leads to the first file, whose address differs from the one just loaded, so the
    // value read back shows that the linked file was taken.
    ASSERT_EQ(symlink(strGood.c_str(), strLink.c_str()), 0);
    EXPECT_EQ(Load(strLink, nullptr, &strErr), 0) << strErr;
    EXPECT_EQ(Text(29, 21), "192.0.2.1");
}

// What a check sees: every setting with its section, key and line in file order, and every
// section that has a header, also one with no setting. A refused file leaves the store as it
// was and the check's message is the error.
struct Seen {
    std::vector<std::string> settings;  // "section/key=text@line"
    std::vector<int> sections;
    // Null makes Record accept the file; a text makes it refuse, with that text as the message.
    const char* pRefuse = nullptr;
};

// Copies the parsed settings and sections into the Seen behind pCtx, so a test can look at them
// after the load has returned. It records before it decides, so a refused file is recorded too.
// The message is cut to nErrSize.
int Record(void* pCtx, const cfg_parsed* pFile, char* pErr, int nErrSize)
{
    Seen* pSeen = static_cast<Seen*>(pCtx);
    for (int i = 0; i < pFile->nSettings; ++i) {
        const cfg_setting& s = pFile->settings[i];
        pSeen->settings.push_back(std::to_string(s.section) + "/" + std::to_string(s.key) + "=" +
                                  s.text + "@" + std::to_string(s.line));
    }
    pSeen->sections.assign(pFile->sections, pFile->sections + pFile->nSections);
    if (pSeen->pRefuse == nullptr) {
        return 0;
    }
    snprintf(pErr, static_cast<size_t>(nErrSize), "%s", pSeen->pRefuse);
    return -1;
}

TEST_F(CfgFile, CheckSeesSettingsWithLinesAndEveryHeaderBeforeTheFileIsTaken)
{
    // The file starts with a UTF-8 byte order mark, which must neither hide the first header nor
    // shift the line numbers. The multicast section comes back after two others, and [7] has no
    // setting.
    const std::string strPath =
        Write("checked.ini",
              "\xEF\xBB\xBF[multicast]\nchannel.1 = 239.1.1.1:5000\ncount = 3\n"
              "  [ network ]\nip = 192.0.2.3\n[7]\n[multicast]\nlabel.0 = L\n");
    Seen seen;
    // Filled in advance so that the empty text below shows that a successful load clears the
    // message.
    char szErr[128] = "unchanged";
    ASSERT_EQ(cfg_load_file_checked(strPath.c_str(), Record, &seen, nullptr, 0, nullptr, szErr,
                                    sizeof(szErr)),
              0);
    EXPECT_STREQ(szErr, "");
    EXPECT_EQ(seen.settings, (std::vector<std::string>{"19/33=239.1.1.1:5000@2",
                                                       "29/21=192.0.2.3@5", "19/16=L@8"}));
    // Sections come in the order of their first header, each once, although [multicast] appears
    // twice.
    EXPECT_EQ(seen.sections, (std::vector<int>{19, 29, 7}));
    EXPECT_EQ(Text(29, 21), "192.0.2.3");

    Seen refuse;
    refuse.pRefuse = "FILE:2: not wanted";
    const std::string strOther = Write("other.ini", "[network]\nip = 192.0.2.4\n");
    // The file itself is valid, so the refusal comes from the check alone, and its message must
    // arrive as written, with no path put in front.
    EXPECT_EQ(cfg_load_file_checked(strOther.c_str(), Record, &refuse, nullptr, 0, nullptr, szErr,
                                    sizeof(szErr)),
              -1);
    EXPECT_STREQ(szErr, "FILE:2: not wanted");
    EXPECT_EQ(Text(29, 21), "192.0.2.3") << "a refused file changes nothing";
    // A file that does not parse never reaches the check.
    Seen unseen;
    EXPECT_EQ(cfg_load_file_checked(Write("bad.ini", "[network]\nup = 7\n").c_str(), Record,
                                    &unseen, nullptr, 0, nullptr, szErr, sizeof(szErr)),
              -1);
    EXPECT_TRUE(unseen.settings.empty());
}
