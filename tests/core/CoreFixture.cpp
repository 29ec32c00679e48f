// Test support: see CoreFixture.h.
#include "CoreFixture.h"

#include <cstdio>

#include "CoreTestUtil.h"
#include "LogLines.h"
#include "TolvaneWorkers.h"
#include "zulog.h"
#include "zulog_capture.h"

// Runs the handle's message loop on a thread of the fixture and observes it through the captured
// log. Capture starts before the handle is obtained and ends after it is released, so lines logged
// in between are kept. TearDown joins the dispatcher before it releases the instance that thread
// works on.
void CoreFixture::SetUp()
{
    ZuLogCaptureBegin();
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
    // Makes a second call harmless, so a test may stop the dispatcher itself before TearDown does.
    if (!m_tDispatcher.joinable()) return;
    m_pHandle->Stop();
    m_tDispatcher.join();
}

bool CoreFixture::Fence()
{
    // The number advances even if AddMsg refuses the message, so no id is used twice and one
    // matching line is proof enough.
    const int32_t nId = kFenceBase + ++m_nFences;
    if (m_pHandle->AddMsg(nId, 0, 0, nullptr, 0) != 0) return false;
    return WaitForLines(ZU_LOG_LEVEL_WARN, "OnBroadMessage", UnknownIdBody(nId), 1, 5000);
}

std::vector<std::string> CoreFixture::DispatchTrail()
{
    std::vector<std::string> vTrail;
    std::string strTag;
    std::string strBody;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (!SplitLogLine(l.strText, &strTag, &strBody)) continue;
        if (strTag == "OnBroadMessage" && l.nLevel == ZU_LOG_LEVEL_WARN) {
            int nId = 0;
            if (sscanf(strBody.c_str(), "Unknown msg id %d", &nId) == 1 && nId > kFenceBase &&
                nId <= kFenceBase + m_nFences) {
                continue;
            }
        } else if (strTag != "OnHangupCall") {
            continue;
        }
        vTrail.push_back(strTag + ": " + strBody);
    }
    return vTrail;
}

int CoreFixture::QueuedMessagesThenEmpty()
{
    int nTaken = 0;
    // With 3 messages waiting, kMaxQueuedMsgs - 3 more fit and the result is 3. The loop bound
    // ends the probe if the queue never refuses; the result is then -1.
    while (nTaken <= CTolvaneHandle::kMaxQueuedMsgs &&
           m_pHandle->AddIpcMsg(kQuietId, 0, 0, nullptr, 0) == 0) {
        ++nTaken;
    }
    m_pHandle->DelAllMsg();
    return CTolvaneHandle::kMaxQueuedMsgs - nTaken;
}

bool CoreFixture::QueueHoldsDataBytes(int64_t nBytes)
{
    const int64_t nRest = CTolvaneHandle::kMaxQueuedBytes - nBytes;
    if (nRest < 0) return false;
    std::vector<unsigned char> vData(static_cast<size_t>(nRest) + 1, 0x5A);
    // The record that is a byte too large goes first, because a refusal must leave room for the
    // one that fits exactly.
    bool bOneMoreRefused =
        m_pHandle->AddIpcMsg(kQuietId, 0, 0, vData.data(), static_cast<int32_t>(nRest) + 1) == -1;
    bool bRestTaken = nRest == 0 || m_pHandle->AddIpcMsg(kQuietId, 0, 0, vData.data(),
                                                         static_cast<int32_t>(nRest)) == 0;
    return bOneMoreRefused && bRestTaken;
}
