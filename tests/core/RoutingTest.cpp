// Dispatch by id group (OnMessage) and the routing of phone commands and broadcasts
// (OnTolvaneMessage, OnBroadMessage), called directly on the test thread; no dispatcher runs.
//
// Each handler is told by what it does: the listen check counts every channel's retry, the
// base tick queues the timers it makes due (seen through the queue's bound), the commands move
// the call they name from one status to another (the hang-up also logs), the reload replaces the
// listen list and restarts the listen-check timer, the network refresh logs the sockets it
// opened again, and an id nobody takes is warned about.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "LogLines.h"
#include "TimerNode.h"
#include "tolvane/tolvane.h"
#include "zulog.h"
#include "zulog_host.h"

namespace {

// Where a message went, by what it did.
enum Effect {
    kNone,         // nothing at all: no line, no change
    kListenCheck,  // OnCheckListen: every channel's retry count up by one
    kBaseTick,     // OnTimer(0): the due timer queued
    kCommand,      // the phone command of the message's id, on the call param1 names
    kReload,       // OnConfigChanged(CFG_SECTION_MULTICAST)
    kNetwork,      // OnConfigChanged(CFG_SECTION_NETWORK)
    kUnknown,      // OnBroadMessage's warning
};

// param1 of a case that names the call of channel 1.
const int32_t kTargetCall = -2;

std::vector<std::string> WarnBodies()
{
    std::vector<std::string> v;
    std::string strBody;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (l.nLevel == ZU_LOG_LEVEL_WARN && SplitLogLine(l.strText, nullptr, &strBody)) {
            v.push_back(strBody);
        }
    }
    return v;
}

}  // namespace

TEST_F(CoreFixture, OnMessageRoutesByIdGroupAndRoutesOnByIdWithinTheGroup)
{
    struct Case {
        int32_t nId;
        int32_t nParam1;
        Effect eEffect;
    };
    const Case aCases[] = {
        {MSG_BASE_TIMER, 7, kNone},
        {0x0003ABCD, 5, kNone},
        {MSG_BASE_TIMER, 16, kListenCheck},
        {static_cast<int32_t>(0x0003FFFF), 16, kListenCheck},
        {0x0003ABCD, 0, kBaseTick},
        {MSG_READ_CALL, kTargetCall, kCommand},
        {MSG_HANGUP_CALL, kTargetCall, kCommand},
        {MSG_HOLD_CALL, kTargetCall, kCommand},
        {MSG_RESUME_CALL, kTargetCall, kCommand},
        {0x00250005, kTargetCall, kNone},
        {0x0025FFFF, kTargetCall, kNone},
        {0x00250000, kTargetCall, kNone},
        {MSG_CONFIG_CHANGED, 29, kNetwork},
        {MSG_CONFIG_CHANGED, 19, kReload},
        {2, 0, kNone},
        {3, 0, kNone},
        {7, 0, kNone},
        {4, 0, kUnknown},
        {5, 0, kUnknown},
        {6, 0, kUnknown},
        {0, 0, kUnknown},
        {MSG_REPORT_CONNECT, kTargetCall, kUnknown},
        {MSG_REPORT_DISCONNECT, kTargetCall, kUnknown},
        {0x00260000, 0, kUnknown},
        {0x00020000, 0, kUnknown},
        {-1, 0, kUnknown},
    };
    // The id a timer of the base-tick case has: no handler of its own, so its firing shows only
    // as the message it queues.
    const int32_t kPlainTimer = 40;
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message()
                     << "id 0x" << std::hex << c.nId << ", param1 " << std::dec << c.nParam1);
        // Two channels, both without a call the phone took; channel 1 in the status its command
        // moves from. A network refresh opens a listen socket for every channel: it gets none.
        const CommandEffect stCommand = EffectOf(c.nId);
        const int nChannels = c.eEffect == kNetwork ? 0 : 2;
        std::vector<int32_t> vCallIds = LoadChannels(m_pHandle, nChannels);
        ASSERT_EQ(static_cast<int>(vCallIds.size()), nChannels);
        const int32_t nStart = c.eEffect == kCommand ? stCommand.nFrom : CALL_STATUS_INCOMING;
        for (int i = 0; i < nChannels; ++i) {
            SetChannel(m_pHandle, i, i == 1 ? nStart : CALL_STATUS_INCOMING, 0);
        }
        m_pHandle->ResLock();
        m_pHandle->DelAllTimer();
        if (c.eEffect == kBaseTick) m_pHandle->SetTimer(kPlainTimer, 1);
        m_pHandle->ResUnlock();
        ZuLogCaptureClear();

        const int32_t nParam1 = c.nParam1 == kTargetCall ? vCallIds[1] : c.nParam1;
        EXPECT_EQ(m_pHandle->OnMessage(c.nId, nParam1, 0, nullptr, 0), 0);

        // The list: emptied by the reload only (section 19 is empty).
        EXPECT_EQ(ListLength(m_pHandle), c.eEffect == kReload ? 0 : nChannels);
        if (c.eEffect != kReload) {
            for (int i = 0; i < nChannels; ++i) {
                SCOPED_TRACE(testing::Message() << "channel " << i);
                ChannelState s = ChannelAt(m_pHandle, i);
                EXPECT_EQ(s.nRetryCnt, c.eEffect == kListenCheck ? 1 : 0);
                int32_t nStatus = i == 1 ? nStart : CALL_STATUS_INCOMING;
                if (i == 1 && c.eEffect == kCommand) nStatus = stCommand.nTo;
                EXPECT_EQ(s.nStatus, nStatus);
            }
        }
        // The hang-up alone logs, naming the call it finished.
        int nHangupLines = 0;
        for (const ZuLogLine& l : ZuLogCaptureLines()) {
            nHangupLines += IsTagged(l.strText, "OnHangupCall", "*") ? 1 : 0;
        }
        if (c.nId == MSG_HANGUP_CALL) {
            EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "OnHangupCall",
                                 HangupSeenBody(vCallIds[1], CALL_STATUS_TALKING)),
                      1);
            EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "OnHangupCall", HangupDoneBody(vCallIds[1])),
                      1);
            EXPECT_EQ(nHangupLines, 2);
        } else {
            EXPECT_EQ(nHangupLines, 0);
        }
        // The warnings: an unknown id's, or the model's for a reload of an empty section.
        std::vector<std::string> vWarns = WarnBodies();
        if (c.eEffect == kUnknown) {
            EXPECT_EQ(vWarns, std::vector<std::string>{UnknownIdBody(c.nId)});
            EXPECT_EQ(CountLines(ZU_LOG_LEVEL_WARN, "OnBroadMessage", UnknownIdBody(c.nId)), 1);
        } else if (c.eEffect == kReload) {
            EXPECT_EQ(vWarns, std::vector<std::string>{kEmptyReloadBody});
        } else {
            EXPECT_TRUE(vWarns.empty());
        }
        EXPECT_EQ(
            CountBodies(ZU_LOG_LEVEL_INFO, "Network changed, 0 of 0 listen sockets opened again"),
            c.eEffect == kNetwork ? 1 : 0);
        // The timers: the reload sets the listen check; the base tick queued the plain timer.
        m_pHandle->ResLock();
        bool bTimerSet = m_pHandle->DelAllTimer() == 0;
        m_pHandle->ResUnlock();
        EXPECT_EQ(bTimerSet, c.eEffect == kReload || c.eEffect == kBaseTick);
        EXPECT_EQ(QueuedMessagesThenEmpty(), c.eEffect == kBaseTick ? 1 : 0);
    }
}

// The reload, whole: the listen list is read again (section 19 is empty here, so the channels
// go) and the listen-check timer restarts, due on the fifth base tick.
TEST_F(CoreFixture, ConfigurationBroadcastForSection19ReachesTheReload)
{
    ASSERT_EQ(LoadChannels(m_pHandle, 2).size(), 2u);
    EXPECT_EQ(m_pHandle->OnMessage(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0), 0);
    EXPECT_EQ(ListLength(m_pHandle), 0);
    EXPECT_EQ(CountBodies(ZU_LOG_LEVEL_WARN, kEmptyReloadBody), 1);
    for (int nTick = 1; nTick <= 5; ++nTick) {
        SCOPED_TRACE(nTick);
        m_pHandle->ResLock();
        EXPECT_EQ(m_pHandle->OnBaseTimer(), 0);
        m_pHandle->ResUnlock();
        EXPECT_EQ(QueuedMessagesThenEmpty(), nTick == 5 ? 1 : 0);
    }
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
