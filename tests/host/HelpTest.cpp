// Every program answers --help with its usage and status 0, and a bad option with status 2.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "HostHarness.h"

namespace {

TEST(HelpTest, EveryProgramHasHelpAndRefusesUnknownOptions)
{
    CHostHarness host;
    for (const char* pProgram :
         {TOLVANED_BIN, TOLVANE_PHONE_BIN, TOLVANE_PAGE_BIN, TOLVANECTL_BIN}) {
        SCOPED_TRACE(pProgram);
        std::string strOut;
        // A run that times out gives -1, whose low seven bits are not zero, so WIFEXITED is false
        // and the check fails.
        int nStatus = host.RunToEnd({pProgram, "--help"}, "help.log", WAIT_EVENT_MS, &strOut);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strOut;
        // Searching backwards from position 0 can match only at the very start, so any output
        // before the usage fails here.
        EXPECT_EQ(strOut.rfind("usage: ", 0), 0u) << strOut;
        nStatus = host.RunToEnd({pProgram, "--no-such-option"}, "bad.log", WAIT_EVENT_MS, &strOut);
        // Status 2 differs from the 1 of a daemon that could not start.
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 2) << strOut;
        EXPECT_NE(strOut.find("unknown option: --no-such-option"), std::string::npos) << strOut;
    }
}

}  // namespace
