// The README's demo, run as it is (scripts/demo.sh) on this build: two channels, a page
// interrupted by a page of higher priority, both recordings holding audio.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "HostHarness.h"

namespace {

TEST(DemoScriptTest, PageInterruptedByAHigherPriorityPageIsHeldResumedAndRecorded)
{
    CHostHarness host;
    std::string strOut;
    const int nStatus = host.RunToEnd(
        {"/bin/bash", std::string(TOLVANE_SOURCE_DIR) + "/scripts/demo.sh", "--no-build",
         "--build-dir", TOLVANE_BINARY_DIR, "--work-dir", host.Dir() + "/demo"},
        "demo.log", 100000, &strOut);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus << "\n"
                                                                 << strOut;
    // In the order a desk phone goes through them.
    const char* apSteps[] = {"connect call", "read call",       "connect call",
                             "hold call",    "read call",       "disconnect call",
                             "resume call",  "disconnect call", "demo OK"};
    size_t nPos = 0;
    for (const char* pStep : apSteps) {
        SCOPED_TRACE(pStep);
        nPos = strOut.find(pStep, nPos);
        ASSERT_NE(nPos, std::string::npos) << strOut;
        ++nPos;
    }
}

}  // namespace
