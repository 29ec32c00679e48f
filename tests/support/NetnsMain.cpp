// gtest main of every test binary that opens sockets. It refuses to run unless netns-run.sh
// has put it in a private network namespace, so that a test run by hand cannot send multicast
// onto the machine's network.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "NetnsUtil.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    bool bListing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) bListing = true;
    }
    if (!bListing && !NetnsIsPrivate()) {
        std::fprintf(stderr,
                     "this test opens sockets and must run inside a private network namespace:\n"
                     "  tests/support/netns-run.sh %s [gtest options]\n",
                     argv[0]);
        return 1;
    }
    return RUN_ALL_TESTS();
}
