// The logger: levels, the capture, and whole lines under concurrent writers.
#include "zulog.h"
#include "zulog_capture.h"
#include "zulog_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends fd 2 to a fresh temporary file for the fixture's lifetime.
class StderrToFile {
public:
    // Swaps the file in at descriptor level, so output is caught whether it comes through stdio or
    // a direct write to fd 2.
    StderrToFile()
    {
        char szPath[] = "/tmp/zulog-test-XXXXXX";
        int nFd = mkstemp(szPath);
        m_strPath = szPath;
        // Text still buffered from before belongs to the old stderr and would otherwise land in
        // the file.
        fflush(stderr);
        m_nSaved = dup(STDERR_FILENO);
        dup2(nFd, STDERR_FILENO);
        // fd 2 now keeps the file open, so this descriptor is no longer needed.
        close(nFd);
    }
    ~StderrToFile()
    {
        Restore();
        unlink(m_strPath.c_str());
    }
    // Tests call this before reading the file and the destructor calls it again; m_nSaved at -1
    // turns the second call into a no-op.
    void Restore()
    {
        if (m_nSaved >= 0) {
            dup2(m_nSaved, STDERR_FILENO);
            close(m_nSaved);
            m_nSaved = -1;
        }
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> v;
        // Opened by name, so this works only until the destructor unlinks the file.
        std::ifstream in(m_strPath);
        for (std::string s; std::getline(in, s);) {
            v.push_back(s);
        }
        return v;
    }

private:
    std::string m_strPath;
    // Duplicate of the original stderr, owned by this object; -1 once it has been restored and
    // closed.
    int m_nSaved = -1;
};

// Splits "YYYY-MM-DD HH:MM:SS.mmm LEVEL text" into level and text; false when the line has
// another shape.
bool SplitLine(const std::string& s, std::string& strLevel, std::string& strText)
{
    // Each 'd' stands for a digit and any other character for itself. The pattern is 24 characters
    // long, so the level name starts at index 24.
    const char* pszShape = "dddd-dd-dd dd:dd:dd.ddd ";
    size_t nHead = strlen(pszShape);
    if (s.size() < nHead) {
        return false;
    }
    for (size_t i = 0; i < nHead; ++i) {
        bool bOk = pszShape[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == pszShape[i];
        if (!bOk) {
            return false;
        }
    }
    size_t nSpace = s.find(' ', nHead);
    if (nSpace == std::string::npos) {
        return false;
    }
    strLevel = s.substr(nHead, nSpace - nHead);
    // Skips a run of spaces, so the text comes out the same however many separate it from the
    // level.
    size_t nText = s.find_first_not_of(' ', nSpace);
    strText = nText == std::string::npos ? "" : s.substr(nText);
    return true;
}

}  // namespace

TEST(Zulog, CaptureRecordsLevelAndFormattedText)
{
    ZuLogCaptureBegin();
    // The prefix takes a function name and a line number as its first two arguments; fixed values
    // here keep the expected text independent of where this call stands.
    zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", "StartListen", 42);
    zu_log_warn(TOLVANE_LOG_PREFIX "Unknown msg id %d", "OnBroadMessage", 7, 2359297);
    zu_log_info("Init %s, Version %s", "tolvane", "1.0.0.10");
    zu_log_debug("tabs\t\tkept");
    ZuLogCaptureEnd();
    // Must not be recorded: the count of four below fails if the capture goes on after its end.
    zu_log_err("after the end");

    std::vector<ZuLogLine> v = ZuLogCaptureLines();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].nLevel, ZU_LOG_LEVEL_ERR);
    EXPECT_EQ(v[0].strText, "[StartListen-42]: Bad parameters");
    EXPECT_EQ(v[1].nLevel, ZU_LOG_LEVEL_WARN);
    EXPECT_EQ(v[1].strText, "[OnBroadMessage-7]: Unknown msg id 2359297");
    EXPECT_EQ(v[2].nLevel, ZU_LOG_LEVEL_INFO);
    EXPECT_EQ(v[2].strText, "Init tolvane, Version 1.0.0.10");
    EXPECT_EQ(v[3].nLevel, ZU_LOG_LEVEL_DEBUG);
    EXPECT_EQ(v[3].strText, "tabs\t\tkept");
    ZuLogCaptureClear();
    EXPECT_TRUE(ZuLogCaptureLines().empty());
}

TEST(Zulog, LevelSelectsWhatIsWrittenAndClamps)
{
    struct Case {
        int nSet;
        int nExpectLevel;
        size_t nExpectLines;  // of one line at each of the four levels
    } aCases[] = {
        {-3, ZU_LOG_LEVEL_NONE, 0},
        {0, 0, 0},
        {1, 1, 1},
        {2, 2, 2},
        {3, 3, 3},
        {4, 4, 4},
        {9, 4, 4},
    };
    // Level n lets the n most severe kinds through: 2 keeps "e" and "w". Values outside the range
    // are clamped, -3 to none and 9 to 4.
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nSet);
        zu_log_reset_level(c.nSet);
        EXPECT_EQ(zu_log_get_level(), c.nExpectLevel);
        // No clear is done between rows, so the exact counts rely on this starting with an empty
        // capture.
        ZuLogCaptureBegin();
        zu_log_err("e");
        zu_log_warn("w");
        zu_log_info("i");
        zu_log_debug("d");
        ZuLogCaptureEnd();
        std::vector<ZuLogLine> v = ZuLogCaptureLines();
        ASSERT_EQ(v.size(), c.nExpectLines);
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].nLevel, static_cast<int>(i) + 1);
        }
    }
    // The level is process-wide, and later tests need their info and debug lines to come out.
    zu_log_reset_level(ZU_LOG_LEVEL_DEBUG);
}

TEST(Zulog, LevelNamesAndParsing)
{
    EXPECT_STREQ(zu_log_level_name(ZU_LOG_LEVEL_ERR), "ERROR");
    EXPECT_STREQ(zu_log_level_name(ZU_LOG_LEVEL_DEBUG), "DEBUG");
    // 0 can be set as a level but has no name, as no line is logged at it.
    EXPECT_EQ(zu_log_level_name(0), nullptr);
    EXPECT_EQ(zu_log_level_name(5), nullptr);
    struct Case {
        const char* psz;
        int nLevel;
    } aCases[] = {{"error", 1}, {"WARN", 2}, {"Info", 3}, {"debug", 4},    {"0", 0},
                  {"4", 4},     {"5", -1},   {"", -1},    {"verbose", -1}, {"44", -1}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.psz);
        // Names match in either case and a single digit from 0 to 4 is taken as it is. "44" shows
        // that the whole string counts, not just its first digit.
        EXPECT_EQ(zu_log_parse_level(c.psz), c.nLevel);
    }
    EXPECT_EQ(zu_log_parse_level(nullptr), -1);
}

TEST(Zulog, StderrLineHasTimestampAndLevelName)
{
    StderrToFile out;
    zu_log_warn(TOLVANE_LOG_PREFIX "Unknown msg id %d", "OnBroadMessage", 12, 5);
    // A second line end would show up as an empty third line and break the count of two.
    zu_log_info("no line end added twice\n");
    out.Restore();
    std::vector<std::string> v = out.Lines();
    ASSERT_EQ(v.size(), 2u);
    std::string strLevel;
    std::string strText;
    ASSERT_TRUE(SplitLine(v[0], strLevel, strText)) << v[0];
    EXPECT_EQ(strLevel, "WARN");
    EXPECT_EQ(strText, "[OnBroadMessage-12]: Unknown msg id 5");
    ASSERT_TRUE(SplitLine(v[1], strLevel, strText)) << v[1];
    EXPECT_EQ(strLevel, "INFO");
    EXPECT_EQ(strText, "no line end added twice");
}

TEST(Zulog, ConcurrentLinesAreNeverInterleaved)
{
    // Fault guarded against: a line written in pieces (head, text, line end) that another
    // thread's line splits. Lines are long, some beyond the stack buffer, to take both paths.
    StderrToFile out;
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t) {
        vThreads.emplace_back([t]() {
            for (int i = 0; i < kLines; ++i) {
                int nPad = (i % 2 == 0) ? 100 : 3000;
                // Each thread pads with its own letter, 'a' for thread 0, so a piece of another
                // thread's line shows up as a wrong character.
                zu_log_info("T%d-%d %s end", t, i,
                            std::string(nPad, static_cast<char>('a' + t)).c_str());
            }
        });
    }
    for (std::thread& th : vThreads) {
        // All writers must be done before stderr is restored, or their last lines would miss the
        // file.
        th.join();
    }
    out.Restore();
    std::vector<std::string> v = out.Lines();
    ASSERT_EQ(v.size(), static_cast<size_t>(kThreads * kLines));
    // The next line number expected from each thread. Threads may mix in any order, but the lines
    // of one thread must stay in sequence.
    std::vector<int> vNext(kThreads, 0);
    for (const std::string& s : v) {
        std::string strLevel;
        std::string strText;
        ASSERT_TRUE(SplitLine(s, strLevel, strText)) << s.substr(0, 120);
        ASSERT_EQ(strLevel, "INFO");
        int t = -1;
        int i = -1;
        int nUsed = 0;
        // %n stores how many characters were consumed and does not add to the return value, hence
        // 2. For "T3-17 " it stores 6, where the padding starts.
        ASSERT_EQ(sscanf(strText.c_str(), "T%d-%d %n", &t, &i, &nUsed), 2) << s.substr(0, 120);
        // Checked first because t indexes vNext below.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, vNext[t]) << "lines of one thread out of order";
        vNext[t] = i + 1;
        std::string strPad((i % 2 == 0) ? 100 : 3000, static_cast<char>('a' + t));
        EXPECT_EQ(strText.substr(static_cast<size_t>(nUsed)), strPad + " end");
    }
}

TEST(Zulog, QuietCaptureWritesNothingAndLoudCaptureBoth)
{
    StderrToFile out;
    ZuLogCaptureBegin();
    zu_log_err("quiet");
    // Capturing goes on after this; only the copy to stderr is added, so the capture ends with two
    // lines and the file with one.
    ZuLogCaptureSetQuiet(false);
    zu_log_err("loud");
    ZuLogCaptureEnd();
    out.Restore();
    EXPECT_EQ(ZuLogCaptureLines().size(), 2u);
    std::vector<std::string> v = out.Lines();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find("loud"), std::string::npos);
}

TEST(Zulog, SyslogModeTakesLinesOffStderrUntilSwitchedBack)
{
    StderrToFile out;
    zu_log_use_syslog(1, "tolvane-test");
    // Both lines are at debug level, so the second reaches the file only while the level is DEBUG.
    zu_log_debug("zulog test line for syslog");
    // The switch is process-wide, so it also has to be undone for the tests that read stderr.
    zu_log_use_syslog(0, nullptr);
    zu_log_debug("back on stderr");
    out.Restore();
    std::vector<std::string> v = out.Lines();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find("back on stderr"), std::string::npos);
}
