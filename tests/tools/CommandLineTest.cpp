// The usage errors that tolvaned, tolvane-phone and tolvane-page share: the wording of an option
// getopt_long did not take, and a parse that can run again in the same process.
#include <getopt.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCommandLine.h"

namespace {

// Parses args (args[0] the program name) as a program with "-q", "-v VALUE", "--quiet" and
// "--value VALUE" would, and no positional argument. 0, or -1 with the reason in *pError.
int ParseLikeAProgram(std::vector<std::string>* pArgs, std::string* pError)
{
    static const struct option s_options[] = {{"quiet", no_argument, nullptr, 'q'},
                                              {"value", required_argument, nullptr, 'v'},
                                              {nullptr, 0, nullptr, 0}};
    std::vector<char*> argv;
    for (std::string& s : *pArgs) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(pArgs->size());
    CCommandLine::Rewind();
    int c;
    while ((c = getopt_long(argc, argv.data(), ":qv:", s_options, nullptr)) != -1) {
        if (c != 'q' && c != 'v') return CCommandLine::OptionError(c, argv.data(), pError);
    }
    if (optind < argc) return CCommandLine::UnexpectedArgument(argv.data(), optind, pError);
    return 0;
}

TEST(CommandLineTest, OptionErrorsNameTheArgument)
{
    struct Case {
        std::vector<std::string> args;
        const char* pError;  // nullptr: parses
    };
    const Case cases[] = {
        {{"program", "-q", "--value", "1"}, nullptr},
        {{"program", "-x"}, "unknown option: -x"},
        {{"program", "--bogus"}, "unknown option: --bogus"},
        {{"program", "-q", "-v"}, "option needs a value: -v"},
        {{"program", "--value"}, "option needs a value: --value"},
        {{"program", "-q", "extra", "more"}, "unexpected argument: extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pError != nullptr ? c.pError : "parses");
        std::vector<std::string> args = c.args;
        std::string strError = "untouched";
        const int nResult = ParseLikeAProgram(&args, &strError);
        if (c.pError == nullptr) {
            EXPECT_EQ(nResult, 0);
            EXPECT_EQ(strError, "untouched");
        } else {
            EXPECT_EQ(nResult, -1);
            EXPECT_EQ(strError, c.pError);
        }
    }
}

// Regression: Rewind set optind to 1, which left glibc's getopt pointing inside the last short
// option of the previous argument vector; the next parse in the same process read that old
// memory, here "-q" rewritten to "-qx", and refused a good command line with "unknown option".
TEST(CommandLineTest, SecondParseDoesNotReadThePreviousArguments)
{
    // "-q", then room that the first parse does not see.
    std::vector<std::string> first = {"program", std::string("-q\0x", 4)};
    std::string strError;
    ASSERT_EQ(ParseLikeAProgram(&first, &strError), 0);
    first[1][2] = 'x';  // the NUL the first parse stopped at
    std::vector<std::string> second = {"program", "--quiet"};
    EXPECT_EQ(ParseLikeAProgram(&second, &strError), 0) << strError;
}

TEST(CommandLineTest, FailWithoutAnErrorStringStillFails)
{
    EXPECT_EQ(CCommandLine::Fail(nullptr, "reason"), -1);
    std::string strError;
    EXPECT_EQ(CCommandLine::Fail(&strError, "reason"), -1);
    EXPECT_EQ(strError, "reason");
}

}  // namespace
