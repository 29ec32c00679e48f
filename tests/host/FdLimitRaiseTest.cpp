// tolvaned's raise of its soft descriptor limit. Its own process: the test lowers the limit.
//
// Regression: with a low soft limit (ulimit -Sn 30) and 20 channels, the daemon served 0 of 20
// pages although the hard limit allowed them all.
#include "CFdLimit.h"

#include <sys/resource.h>
#include <sys/select.h>

#include <string>

#include <gtest/gtest.h>

namespace {

rlim_t Expected(rlim_t nHard)
{
    return nHard == RLIM_INFINITY || nHard > static_cast<rlim_t>(FD_SETSIZE) ? FD_SETSIZE : nHard;
}

TEST(FdLimitRaiseTest, TheSoftLimitIsRaisedToTheHardOneAtMostFdSetSize)
{
    struct rlimit stLimit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &stLimit));
    const rlim_t nWanted = Expected(stLimit.rlim_max);
    ASSERT_GT(nWanted, 30u);
    stLimit.rlim_cur = 30;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &stLimit));

    std::string strNote;
    EXPECT_EQ(0, CFdLimit::RaiseSoftToHard(&strNote));
    EXPECT_EQ("descriptor limit raised from 30 to " + std::to_string(nWanted), strNote);
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &stLimit));
    EXPECT_EQ(nWanted, stLimit.rlim_cur);

    // Once there, nothing changes; a soft limit above FD_SETSIZE is never lowered.
    EXPECT_EQ(0, CFdLimit::RaiseSoftToHard(&strNote));
    EXPECT_EQ("descriptor limit " + std::to_string(nWanted) + " kept", strNote);
}

}  // namespace
