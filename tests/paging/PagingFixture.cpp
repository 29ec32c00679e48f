/*
 * Drives the paging service from a test: writes its settings, starts and stops it, sends it
 * datagrams, messages and heartbeats, and reads back its channel state and captured log. The
 * service works asynchronously, so the helpers wait for evidence that it has caught up: a log line
 * provoked by a fence message, or a channel's retry count falling to 0. Log capture has to be
 * running before Start, since the fence is recognised through the log. Settings are written by
 * Configure and announced separately by Reload. The functions at the end build and read call
 * records as raw bytes.
 */
#include "PagingFixture.h"

#include <cstring>

#include "LogLines.h"
#include "cfg_store.h"
#include "ipc_host.h"
#include "zulog.h"
#include "zulog_capture.h"

const TestChannel PagingFixture::kChannels[3] = {
    {"239.10.0.1", 5001},
    {"239.10.0.2", 5002},
    {"239.10.0.9", 5009},
};

namespace {

// A process that is neither the phone nor the service, as the sender of broadcasts and fences.
const int kOtherIpcId = 3;
// Dispatching this id logs "Unknown msg id 4" and does nothing else: the fence.
const int kFenceMsgId = 4;
const int kWaitMs = 5000;

}  // namespace

void PagingFixture::SetUp()
{
    ZuLogCaptureSetQuiet(true);
    ZuLogCaptureBegin();
    SetNetworkValid(true);
}

// The sending thread is joined before the fixture goes away, because destroying a joinable
// std::thread terminates the process. m_bStarted is set only after TolvaneRun succeeds, so a
// failed start is not followed by a stop.
void PagingFixture::TearDown()
{
    StopKeepAwake();
    if (m_bStarted) {
        EXPECT_EQ(0, TolvaneStop());
        m_bStarted = false;
    }
    ZuLogCaptureEnd();
}

// Entry n takes the keys 16n + 17 and 16n + 16, so entry 2 uses 49 and 48. The old entries are
// unset first: going from three entries to two would otherwise leave 48 and 49 filled.
void PagingFixture::Configure(const std::vector<std::string>& vEntries)
{
    for (int i = 0; i < m_nEntries; ++i) {
        cfg_unset(CFG_SECTION_MULTICAST, 16 * i + 17);
        cfg_unset(CFG_SECTION_MULTICAST, 16 * i + 16);
    }
    for (size_t i = 0; i < vEntries.size(); ++i) {
        int n = static_cast<int>(i);
        cfg_set_string(CFG_SECTION_MULTICAST, 16 * n + 17, vEntries[i].c_str());
        cfg_set_string(CFG_SECTION_MULTICAST, 16 * n + 16, ("Zone " + std::to_string(n)).c_str());
    }
    m_nEntries = static_cast<int>(vEntries.size());
    cfg_set_multicast_listen_num(m_nEntries);
}

// Takes the first nChannels of kChannels, so the number may not exceed 3.
void PagingFixture::ConfigureChannels(int nChannels)
{
    std::vector<std::string> v;
    for (int i = 0; i < nChannels; ++i) v.push_back(kChannels[i].Entry());
    Configure(v);
}

void PagingFixture::SetNetworkValid(bool bValid)
{
    cfg_set_int(CFG_SECTION_NETWORK, 5, bValid ? 1 : 0);
    cfg_set_string(CFG_SECTION_NETWORK, 21, "192.168.10.20");
}

// A failed ASSERT here or in another helper ends that helper only; the calling test goes on with
// the failure recorded.
void PagingFixture::Start()
{
    ASSERT_EQ(0, ipc_register(IPC_ID_SELF, TolvaneIpcHandle, nullptr));
    ASSERT_EQ(0, m_phone.Register());
    ASSERT_EQ(0, TolvaneRun());
    m_bStarted = true;
    Fence();
}

// Nobody registers as the phone, so reports from the service have no receiver.
void PagingFixture::StartWithoutPhone()
{
    ASSERT_EQ(0, ipc_register(IPC_ID_SELF, TolvaneIpcHandle, nullptr));
    ASSERT_EQ(0, TolvaneRun());
    m_bStarted = true;
    Fence();
}

void PagingFixture::Reload(int nSection)
{
    ipc_broadcast_from(kOtherIpcId, MSG_CONFIG_CHANGED, nSection, 0, nullptr, 0);
    Fence();
}

void PagingFixture::Fence()
{
    // Counted before sending: a fence handled quickly would otherwise be part of nBefore, and the
    // wait would run out.
    size_t nBefore = CountLog(ZU_LOG_LEVEL_WARN, "OnBroadMessage", "Unknown msg id 4");
    ipc_send_from(kOtherIpcId, IPC_ID_SELF, kFenceMsgId, 0, 0, nullptr, 0);
    bool bDone = WaitUntil(
        [&] { return CountLog(ZU_LOG_LEVEL_WARN, "OnBroadMessage", "Unknown msg id 4") > nBefore; },
        kWaitMs);
    ASSERT_TRUE(bDone) << "the service did not handle a fence in time";
}

void PagingFixture::Ticks(int n)
{
    for (int i = 0; i < n; ++i) ASSERT_EQ(0, TolvaneHeartBeat());
    // A timer made due by the last tick is queued while that tick is dispatched, so it may
    // land behind the first fence, never behind the second.
    Fence();
    Fence();
}

// A round is five ticks, so Checks(3) gives 15 heartbeats. Ticks come much faster than the 50 ms
// stream of StartKeepAwake, so each round first waits until that stream has brought its channel's
// count back to 0.
void PagingFixture::Checks(int n)
{
    for (int i = 0; i < n; ++i) {
        int nAwake = m_nKeepAwakeIndex.load();
        if (nAwake >= 0) {
            ASSERT_TRUE(WaitUntil([&] { return State(nAwake).nRetryCnt == 0; }, kWaitMs));
        }
        Ticks(5);
    }
}

void PagingFixture::Command(int nMsgId, int nCallId)
{
    m_phone.Send(nMsgId, nCallId);
    Fence();
}

// Returns a copy that does not follow later changes; to wait for a value, call it again inside
// WaitUntil, as SendHandled does.
ChannelState PagingFixture::State(int nIndex)
{
    ChannelState s;
    WithModel([&](CModelCall* pModel) { s = ReadChannelState(pModel, nIndex); });
    return s;
}

bool PagingFixture::IsSenderKnown(int nIndex, const std::string& strAddr)
{
    bool bKnown = false;
    WithModel([&](CModelCall* pModel) {
        bKnown = pModel->IsSrcAddrMatched(nIndex, strAddr.c_str(), 32, 0) != 0;
    });
    return bKnown;
}

int PagingFixture::ListLength()
{
    int n = 0;
    WithModel([&](CModelCall* pModel) { n = pModel->GetListenDataListSize(); });
    return n;
}

// Sets the retry count to 2 so that its fall to 0 shows the datagram was taken in. True says
// nothing about a relay or a report: a datagram dropped because of the channel's state also gives
// true.
bool PagingFixture::SendHandled(McastSender& oSender, int nIndex, const Bytes& vData)
{
    WithModel([&](CModelCall* pModel) { pModel->SetRetryCnt(nIndex, 2); });
    if (!oSender.Send(kChannels[nIndex].pGroup, kChannels[nIndex].nPort, vData)) return false;
    return WaitUntil([&] { return State(nIndex).nRetryCnt == 0; }, kWaitMs);
}

int PagingFixture::OpenTalkingCall(int nIndex, McastSender& oSender, int nSeq)
{
    int nCallId = State(nIndex).nCallId;
    // The call id may have been reported before. With one earlier report, the wait below is for a
    // count of 2, so the old one cannot satisfy it.
    size_t nBefore = m_phone.Count(MSG_REPORT_CONNECT, nCallId);
    if (!SendHandled(oSender, nIndex, MakeRtp(8, nSeq, 172))) return -1;
    if (!m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, nBefore + 1, kWaitMs)) return -1;
    Command(MSG_READ_CALL, nCallId);
    return State(nIndex).nStatus == CALL_STATUS_TALKING ? nCallId : -1;
}

// Any earlier thread is stopped first, since assigning to a joinable std::thread terminates the
// process. The flag must be true before the thread starts, or its loop would end at once. The
// stream ends by itself after 60 s.
void PagingFixture::StartKeepAwake(int nIndex)
{
    StopKeepAwake();
    m_bKeepAwake = true;
    m_nKeepAwakeIndex = nIndex;
    m_keepAwake = std::thread([this, nIndex] {
        McastSender oSender("127.0.0.9");
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int nSeq = 0; m_bKeepAwake && std::chrono::steady_clock::now() < tEnd; ++nSeq) {
            oSender.Send(kChannels[nIndex].pGroup, kChannels[nIndex].nPort, MakeRtp(0, nSeq, 160));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

// Also works when no thread runs. The join can last for the remainder of one 50 ms sleep.
void PagingFixture::StopKeepAwake()
{
    m_bKeepAwake = false;
    if (m_keepAwake.joinable()) m_keepAwake.join();
    m_nKeepAwakeIndex = -1;
}

size_t PagingFixture::CountLog(int nLevel, const std::string& strTag, const std::string& strText)
{
    return static_cast<size_t>(CountLogLines(nLevel, strTag, strText));
}

// For messages whose tail varies: only the start of the text after the tag is compared.
size_t PagingFixture::CountLogStarting(const std::string& strTag, const std::string& strStart)
{
    size_t n = 0;
    std::string strLineTag;
    std::string strRest;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (SplitLogLine(l.strText, &strLineTag, &strRest) && strLineTag == strTag &&
            strRest.compare(0, strStart.size(), strStart) == 0) {
            ++n;
        }
    }
    return n;
}

namespace {

void PutInt(Bytes* pRecord, int nOffset, int32_t nValue)
{
    std::memcpy(&(*pRecord)[nOffset], &nValue, 4);
}

// Copies no terminator; the zero-filled record supplies it, so the text must be shorter than its
// field.
void PutText(Bytes* pRecord, int nOffset, const std::string& strText)
{
    std::memcpy(&(*pRecord)[nOffset], strText.c_str(), strText.size());
}

}  // namespace

Bytes ExpectedRecord(int nCallId, int nStatus, const TestChannel& stChannel, const char* pLabel,
                     int nTransPort, int nPayload, int nPriority)
{
    // Bytes that no line below sets are expected to be 0.
    Bytes v(CALLDATA_SIZE, 0);
    PutInt(&v, CALLDATA_OFF_CALL_ID, nCallId);
    PutInt(&v, CALLDATA_OFF_STATUS, nStatus);
    PutText(&v, CALLDATA_OFF_URL, stChannel.Entry());
    PutText(&v, CALLDATA_OFF_LABEL, pLabel);
    PutInt(&v, CALLDATA_OFF_TRANS_PORT, nTransPort);
    PutInt(&v, CALLDATA_OFF_PORT, stChannel.nPort);
    PutInt(&v, CALLDATA_OFF_PAYLOAD, nPayload);
    PutInt(&v, CALLDATA_OFF_PAYLOAD2, nPayload);
    PutInt(&v, CALLDATA_OFF_VOICE_CONST, 3);
    PutText(&v, CALLDATA_OFF_TRANS_ADDR, "127.0.0.1");
    PutText(&v, CALLDATA_OFF_ADDR, stChannel.pGroup);
    PutInt(&v, CALLDATA_OFF_CONST, 2);
    PutInt(&v, CALLDATA_OFF_PRIORITY, nPriority);
    return v;
}

// Gives 0 when the record ends before the four bytes do: offset 8 needs at least 12 bytes. Check
// the size where 0 is also a valid value.
int RecordInt(const Bytes& vRecord, int nOffset)
{
    int32_t n = 0;
    if (vRecord.size() >= static_cast<size_t>(nOffset) + 4) std::memcpy(&n, &vRecord[nOffset], 4);
    return n;
}

// Stops at the first zero byte or at the record's end, so an unterminated field runs on into the
// next; an offset past the end gives an empty string.
std::string RecordText(const Bytes& vRecord, int nOffset)
{
    std::string s;
    for (size_t i = static_cast<size_t>(nOffset); i < vRecord.size() && vRecord[i] != 0; ++i) {
        s.push_back(static_cast<char>(vRecord[i]));
    }
    return s;
}
