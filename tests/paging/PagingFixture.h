// Test support (internal to tests/paging): the paging receiver running for real inside the
// test process. The configuration store is programmed, the service is registered on the
// in-process IPC as IPC_ID_SELF with TolvaneIpcHandle beside a TestPhone as IPC_ID_PHONE, and
// TolvaneRun starts the MsgHandle and ListenHandle threads. No heartbeat thread runs: the test
// queues base ticks itself with TolvaneHeartBeat, so listen checks happen only when it asks.
//
// Ordering: every message the test sends to the service goes through the IPC service, which
// delivers to one receiver in order; a fence (a message whose dispatch is logged) therefore
// tells when everything sent before it has been handled.
#ifndef TOLVANE_TESTS_PAGING_PAGINGFIXTURE_H
#define TOLVANE_TESTS_PAGING_PAGINGFIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CModelCall.h"
#include "ChannelState.h"
#include "CTolvaneHandle.h"
#include "PagingPeers.h"
#include "TestPhone.h"

// One channel of the test configuration: group, port and the entry text "group:port".
struct TestChannel {
    const char* pGroup;
    int nPort;
    std::string Entry() const { return std::string(pGroup) + ":" + std::to_string(nPort); }
};

class PagingFixture : public ::testing::Test {
protected:
    // Channels 0 and 1 are the channels under test; channel 2 is for the keep-awake stream.
    static const TestChannel kChannels[3];
    static constexpr int kFirstCallId = 170001;

    void SetUp() override;
    void TearDown() override;

    // Replaces section 19 with these entry texts (labels "Zone <i>").
    void Configure(const std::vector<std::string>& vEntries);
    // Configure with the first nChannels of kChannels.
    void ConfigureChannels(int nChannels);
    void SetNetworkValid(bool bValid);
    // Registers the service and the phone, runs TolvaneRun and waits until the start-up
    // configuration has been handled.
    void Start();
    // Start with no phone registered: every report fails until m_phone.Register().
    void StartWithoutPhone();
    // A configuration-changed broadcast for nSection, from another process, then a fence.
    void Reload(int nSection = 19);
    // Returns once every message sent to the service before it has been handled.
    void Fence();
    // Queues n base ticks and returns once they, and the timers they made due, are handled.
    void Ticks(int n);
    // n listen checks (5 base ticks each). While a keep-awake stream runs, each check waits for
    // one of its datagrams first, so that its channel is never the one ended.
    void Checks(int n);
    // A phone command through IPC, then a fence.
    void Command(int nMsgId, int nCallId);

    // Channel nIndex as the model holds it, read under the resource lock.
    ChannelState State(int nIndex);
    bool IsSenderKnown(int nIndex, const std::string& strAddr);
    int ListLength();
    // Runs fn(model) with the resource lock held, as every handler does.
    template <typename F>
    void WithModel(F fn);

    // Sends one datagram to channel nIndex and waits until the listen loop has taken it (its
    // retry count, set to 2 first, is back to 0). False when it was not taken in time.
    bool SendHandled(McastSender& oSender, int nIndex, const Bytes& vData);
    // Opens a call on channel nIndex from oSender and has the phone read it. Its call id, after
    // the channel is CALL_STATUS_TALKING; -1 on failure.
    int OpenTalkingCall(int nIndex, McastSender& oSender, int nSeq = 1);

    // A datagram every 50 ms to channel nIndex, so that the listen loop's wait never times out.
    void StartKeepAwake(int nIndex);
    void StopKeepAwake();

    // Lines logged at nLevel as "[<tag>-<line>]: <text>".
    size_t CountLog(int nLevel, const std::string& strTag, const std::string& strText);
    // Lines logged at any level whose text after the prefix begins with strStart.
    size_t CountLogStarting(const std::string& strTag, const std::string& strStart);

    TestPhone m_phone;
    bool m_bStarted = false;

private:
    int m_nEntries = 0;
    std::thread m_keepAwake;
    std::atomic<bool> m_bKeepAwake{false};
    std::atomic<int> m_nKeepAwakeIndex{-1};
};

// The record a connect report must carry for a channel: every field at its offset, every other
// byte zero.
Bytes ExpectedRecord(int nCallId, int nStatus, const TestChannel& stChannel, const char* pLabel,
                     int nTransPort, int nPayload, int nPriority);
// Reads the int32 at nOffset of a call record.
int RecordInt(const Bytes& vRecord, int nOffset);
// Reads the text at nOffset of a call record.
std::string RecordText(const Bytes& vRecord, int nOffset);

template <typename F>
void PagingFixture::WithModel(F fn)
{
    CTolvaneHandle* pHandle = CTolvaneHandle::GetInstance();
    pHandle->ResLock();
    fn(CModelCall::GetInstance());
    pHandle->ResUnlock();
}

#endif
