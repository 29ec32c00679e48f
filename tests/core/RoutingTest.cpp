// Dispatch by id group (OnMessage) and the routing of phone commands and broadcasts
// (OnTolvaneMessage, OnBroadMessage), called directly on the test thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "tolvane/tolvane.h"
#include "zulog.h"
#include "zulog_host.h"

namespace {

// The handlers a message reached, innermost first (the tap records each call as it returns).
std::vector<std::string> HandlerNames()
{
    std::vector<std::string> v;
    for (const TapCall& c : TapCalls()) v.push_back(c.strHandler);
    return v;
}

int WarnCount()
{
    int n = 0;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (l.nLevel == ZU_LOG_LEVEL_WARN) ++n;
    }
    return n;
}

}  // namespace

TEST_F(CoreFixture, OnMessageRoutesByIdGroupAndRoutesOnByIdWithinTheGroup)
{
    typedef std::vector<std::string> Names;
    struct Case {
        int32_t nId;
        int32_t nParam1;
        Names vHandlers;        // innermost first
        int32_t nInnerArg;      // argument of the innermost handler, when it takes one
        const char* pWarnBody;  // the one warning expected, or NULL for none
    };
    const Case aCases[] = {
        {MSG_BASE_TIMER, 7, {"OnTimer"}, 7, nullptr},
        {0x0003ABCD, 5, {"OnTimer"}, 5, nullptr},
        {MSG_BASE_TIMER, 16, {"OnCheckListen", "OnTimer"}, 0, nullptr},
        {static_cast<int32_t>(0x0003FFFF), 16, {"OnCheckListen", "OnTimer"}, 0, nullptr},
        {MSG_READ_CALL, 170001, {"OnReadCall", "OnTolvaneMessage"}, 170001, nullptr},
        {MSG_HANGUP_CALL, 170002, {"OnHangupCall", "OnTolvaneMessage"}, 170002, nullptr},
        {MSG_HOLD_CALL, 170003, {"OnHoldCall", "OnTolvaneMessage"}, 170003, nullptr},
        {MSG_RESUME_CALL, 170004, {"OnResumeCall", "OnTolvaneMessage"}, 170004, nullptr},
        {0x00250005, 1, {"OnTolvaneMessage"}, 0x00250005, nullptr},
        {0x0025FFFF, 1, {"OnTolvaneMessage"}, 0x0025FFFF, nullptr},
        {0x00250000, 1, {"OnTolvaneMessage"}, 0x00250000, nullptr},
        {MSG_CONFIG_CHANGED, 29, {"OnConfigChanged", "OnBroadMessage"}, 29, nullptr},
        {2, 0, {"OnBroadMessage"}, 2, nullptr},
        {3, 0, {"OnBroadMessage"}, 3, nullptr},
        {7, 0, {"OnBroadMessage"}, 7, nullptr},
        {4, 0, {"OnBroadMessage"}, 4, "Unknown msg id 4"},
        {5, 0, {"OnBroadMessage"}, 5, "Unknown msg id 5"},
        {6, 0, {"OnBroadMessage"}, 6, "Unknown msg id 6"},
        {0, 0, {"OnBroadMessage"}, 0, "Unknown msg id 0"},
        {MSG_REPORT_CONNECT,
         170001,
         {"OnBroadMessage"},
         MSG_REPORT_CONNECT,
         "Unknown msg id 2359297"},
        {MSG_REPORT_DISCONNECT,
         170001,
         {"OnBroadMessage"},
         MSG_REPORT_DISCONNECT,
         "Unknown msg id 2359298"},
        {0x00260000, 0, {"OnBroadMessage"}, 0x00260000, "Unknown msg id 2490368"},
        {0x00020000, 0, {"OnBroadMessage"}, 0x00020000, "Unknown msg id 131072"},
        {-1, 0, {"OnBroadMessage"}, -1, "Unknown msg id -1"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << c.nId);
        TapClear();
        ZuLogCaptureClear();
        EXPECT_EQ(m_pHandle->OnMessage(c.nId, c.nParam1, 0, nullptr, 0), 0);
        EXPECT_EQ(HandlerNames(), c.vHandlers);
        std::vector<TapCall> vCalls = TapCalls();
        if (!vCalls.empty() && c.vHandlers[0] != "OnCheckListen") {
            EXPECT_EQ(vCalls[0].nId, c.nInnerArg);
        }
        if (c.pWarnBody == nullptr) {
            EXPECT_EQ(WarnCount(), 0);
        } else {
            EXPECT_EQ(WarnCount(), 1);
            EXPECT_EQ(CountLines(ZU_LOG_LEVEL_WARN, "OnBroadMessage", c.pWarnBody), 1);
        }
    }
}

TEST_F(CoreFixture, ConfigurationBroadcastForSection19ReachesTheReload)
{
    EXPECT_EQ(m_pHandle->OnMessage(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0), 0);
    std::vector<TapCall> vCalls = TapCallsOf("OnConfigChanged");
    ASSERT_EQ(vCalls.size(), 1u);
    EXPECT_EQ(vCalls[0].nId, CFG_SECTION_MULTICAST);
}

TEST_F(CoreFixture, LogLevelBroadcastHandsParam1ToTheLogger)
{
    const int aLevels[] = {ZU_LOG_LEVEL_WARN, ZU_LOG_LEVEL_ERR, ZU_LOG_LEVEL_DEBUG};
    for (int nLevel : aLevels) {
        SCOPED_TRACE(nLevel);
        EXPECT_EQ(m_pHandle->OnMessage(MSG_LOG_LEVEL, nLevel, 0, nullptr, 0), 0);
        EXPECT_EQ(zu_log_get_level(), nLevel);
    }
    EXPECT_TRUE(ZuLogCaptureLines().empty());
}
