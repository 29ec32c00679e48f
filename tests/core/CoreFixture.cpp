// Test support: see CoreFixture.h.
#include "CoreFixture.h"

#include "CoreTestUtil.h"
#include "TolvaneWorkers.h"
#include "zulog_capture.h"

void CoreFixture::SetUp()
{
    ZuLogCaptureBegin();
    TapClear();
    m_pHandle = CTolvaneHandle::GetInstance();
    ASSERT_NE(m_pHandle, nullptr);
}

void CoreFixture::TearDown()
{
    StopDispatcher();
    CTolvaneHandle::ReleaseInstance();
    ZuLogCaptureEnd();
}

void CoreFixture::StartDispatcher()
{
    m_tDispatcher = std::thread([this] { MsgHandle(m_pHandle); });
    ASSERT_TRUE(WaitUntil([this] { return m_pHandle->GetRunFlag() == 1; }, 5000));
}

void CoreFixture::StopDispatcher()
{
    if (!m_tDispatcher.joinable()) return;
    m_pHandle->Stop();
    m_tDispatcher.join();
}

bool CoreFixture::Fence(int32_t nSeq)
{
    if (m_pHandle->AddMsg(kFenceId, nSeq, 0, nullptr, 0) != 0) return false;
    return WaitUntil(
        [nSeq] {
            for (const TapCall& c : TapCallsOf("OnBroadMessage")) {
                if (c.nId == kFenceId && c.nParam1 == nSeq) return true;
            }
            return false;
        },
        5000);
}

std::vector<TapCall> CoreFixture::CallsWithoutFences()
{
    std::vector<TapCall> vOut;
    for (const TapCall& c : TapCalls()) {
        if (c.strHandler == "OnBroadMessage" && c.nId == kFenceId) continue;
        vOut.push_back(c);
    }
    return vOut;
}
