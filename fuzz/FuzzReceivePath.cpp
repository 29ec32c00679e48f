// Fuzz target: the receive path. Datagram sequences from several senders on three channels,
// mixed with the phone's commands, listen checks, wait time-outs and errors, reloads and
// network changes, through the real handlers (OnListenEventRecvData, OnCheckListen, ...) on
// real sockets inside the private network namespace. No worker thread runs: every step is
// driven from this thread with the resource lock held, as the worker threads would.
//
// After each step its outcome is checked against the listen loop's decision table: a datagram
// opens a call (one MSG_REPORT_CONNECT with the channel's record, status 1 and the datagram's
// payload type) when the channel has no relay socket, the sender is new or the channel idle,
// and the network is valid; it is relayed, byte for byte and only to the channel's loopback
// port, when the channel was CALL_STATUS_TALKING and has a relay socket. Refused sizes do
// nothing. Supervision reports MSG_REPORT_DISCONNECT exactly for the relay sockets it closes.
//
// Input: a sequence of steps, each an opcode byte and its fields (see Step*). At the end of an
// input every call is ended and the descriptor count must be back to where it started.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <sys/select.h>

#include <string>
#include <utility>
#include <vector>

#include "CModelCall.h"
#include "CTolvaneHandle.h"
#include "ChannelState.h"
#include "FuzzSupport.h"
#include "LoopbackSink.h"
#include "McastSender.h"
#include "SocketProbe.h"
#include "TimerNode.h"
#include "cfg_keys.h"
#include "cfg_store.h"
#include "ipc.h"
#include "ipc_capture.h"
#include "ipc_host.h"
#include "tolvane/tolvane.h"

namespace {

struct Channel {
    const char* pGroup;
    int nPort;
};
// Channels 0 and 2 share a port: each must receive only its own group.
const Channel kChannels[] = {{"239.77.0.1", 6001}, {"239.77.0.2", 6002}, {"239.77.0.3", 6001}};
const int kChannelCount = 3;
const char* const kSenders[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
const int kSenderCount = 4;
const size_t kMaxSteps = 64;
const int kDeliveryMs = 2000;

// The whole loopback-port pool: a channel relays to one of ports 200 to 220.
const int kFirstSinkPort = 200;
const int kSinkCount = 21;

struct Harness {
    CTolvaneHandle* pHandle = nullptr;
    LoopbackSink* pSinks = nullptr;  // kSinkCount, on ports kFirstSinkPort and up
    McastSender* apSenders[kSenderCount] = {};
    bool bNetworkValid = true;
    int nBaseFds = -1;
};
Harness g_h;

CModelCall* Model()
{
    return CModelCall::GetInstance();
}

// TOLVANE_FUZZ_TRACE=1 prints every step, to follow what a crash input does.
bool Tracing()
{
    static const bool bTrace = getenv("TOLVANE_FUZZ_TRACE") != nullptr;
    return bTrace;
}

ChannelState ReadState(int nIndex)
{
    return ReadChannelState(Model(), nIndex);
}

// Every datagram waiting on any sink, as (port, bytes); never blocks.
std::vector<std::pair<int, std::string>> DrainSinks()
{
    std::vector<std::pair<int, std::string>> v;
    for (int i = 0; i < kSinkCount; ++i) {
        for (const Bytes& vOne : g_h.pSinks[i].Drain()) {
            v.emplace_back(kFirstSinkPort + i, std::string(vOne.begin(), vOne.end()));
        }
    }
    return v;
}

void TakeReport(IPC_MSG* pMsg, void* pContext)
{
    (void)pMsg;
    (void)pContext;
}

std::vector<IpcSent> TakeSent()
{
    std::vector<IpcSent> v = IpcCaptureSent();
    IpcCaptureClear();
    return v;
}

void SetNetwork(bool bValid)
{
    g_h.bNetworkValid = bValid;
    cfg_set_int(CFG_SECTION_NETWORK, 5, bValid ? 1 : 0);
}

bool IsRefusedSize(size_t n)
{
    return n == 28 || n == 44 || n == 48 || n == 52 || n == 68 || n == 72;
}

int ReferencePayload(const std::string& s)
{
    if (s.size() < 2 || (static_cast<uint8_t>(s[0]) >> 6) != 2) return -1;
    return static_cast<uint8_t>(s[1]) & 0x7f;
}

int32_t RecordInt(const std::vector<unsigned char>& v, size_t nOffset)
{
    int32_t n;
    memcpy(&n, &v[nOffset], 4);
    return n;
}

// Opcode 0-4: channel byte, sender byte, 16-bit length, then that many bytes (fewer at the end
// of the input). With the sender byte's top bit set, the same sender first sends a datagram of
// other bytes by unicast to the channel's port: the listen socket must never see it, so the
// outcome is still that of the group's datagram alone, and nothing is left queued after it.
void StepDatagram(FuzzReader& in)
{
    int nCh = in.Byte() % kChannelCount;
    uint8_t nSenderByte = in.Byte();
    McastSender* pSender = g_h.apSenders[nSenderByte % kSenderCount];
    bool bUnicastFirst = (nSenderByte & 0x80) != 0;
    std::string strData = in.Bytes(in.U16() % 1100);

    int nPayload = GetPayloadFromRtp(strData.data(), static_cast<int32_t>(strData.size()));
    if (nPayload != ReferencePayload(strData)) FuzzFail("GetPayloadFromRtp gave %d", nPayload);

    g_h.pHandle->ResLock();
    ChannelState stBefore = ReadState(nCh);
    char szSender[32] = {};
    strncpy(szSender, pSender->Addr().c_str(), sizeof(szSender) - 1);
    bool bKnown = Model()->IsSrcAddrMatched(nCh, szSender, sizeof(szSender), 0) != 0;
    // One talker per call: while a relay socket is open only the call's own sender is heard.
    const bool bOtherTalker =
        stBefore.nTransSocket >= 0 && inet_addr(szSender) != Model()->GetTalkerAddr(nCh);
    g_h.pHandle->ResUnlock();
    if (Tracing()) {
        fprintf(stderr, "datagram ch %d from %s, %zu bytes: trans %d status %d known %d net %d\n",
                nCh, pSender->Addr().c_str(), strData.size(), stBefore.nTransSocket,
                stBefore.nStatus, bKnown, g_h.bNetworkValid);
    }
    if (stBefore.nSocket < 0) return;

    if (bUnicastFirst) {
        // Never a size that the adapter refuses, and never the group datagram's bytes.
        std::string strIntruder = "\x80\x7f unicast " + std::to_string(strData.size());
        if (!pSender->Send("127.0.0.1", kChannels[nCh].nPort, strIntruder.data(),
                           strIntruder.size()))
            FuzzFail("unicast failed");
    }
    if (!pSender->Send(kChannels[nCh].pGroup, kChannels[nCh].nPort, strData.data(), strData.size()))
        FuzzFail("send failed");
    if (!WaitReadable(stBefore.nSocket, kDeliveryMs)) FuzzFail("datagram not delivered");

    g_h.pHandle->ResLock();
    fd_set stSet;
    int nMax = Model()->BuildFdSets(&stSet, nullptr, nullptr);
    struct timeval stZero = {0, 0};
    if (nMax < 0 || select(nMax + 1, &stSet, nullptr, nullptr, &stZero) < 1)
        FuzzFail("no ready socket");
    g_h.pHandle->OnListenEventRecvData(&stSet, nullptr, nullptr);
    ChannelState stAfter = ReadState(nCh);
    g_h.pHandle->ResUnlock();
    if (WaitReadable(stBefore.nSocket, 0)) FuzzFail("a second datagram reached channel %d", nCh);

    std::string strGot = strData.substr(0, 1024);
    bool bAccepted = !IsRefusedSize(strGot.size()) && !bOtherTalker;
    bool bConnect = bAccepted && stBefore.nTransSocket < 0 &&
                    !(stBefore.nStatus != CALL_STATUS_IDLE && bKnown) && g_h.bNetworkValid;
    // An empty datagram is accepted (it resets the count, it can open a call) but never relayed:
    // the relay send refuses a length of 0.
    bool bRelay = bAccepted && !strGot.empty() && stBefore.nStatus == CALL_STATUS_TALKING &&
                  (stBefore.nTransSocket >= 0 || bConnect);

    std::vector<IpcSent> vSent = TakeSent();
    if (vSent.size() != (bConnect ? 1u : 0u))
        FuzzFail("%zu reports, expected %d", vSent.size(), bConnect);
    if (bConnect) {
        const IpcSent& r = vSent[0];
        if (r.nId != MSG_REPORT_CONNECT || r.nDest != IPC_ID_PHONE ||
            r.nParam1 != stBefore.nCallId || r.nParam2 != 0 || r.vData.size() != CALLDATA_SIZE) {
            FuzzFail("connect report wrong");
        }
        int nWant = nPayload < 0 ? 0 : nPayload;
        if (RecordInt(r.vData, CALLDATA_OFF_CALL_ID) != stBefore.nCallId ||
            RecordInt(r.vData, CALLDATA_OFF_STATUS) != CALL_STATUS_INCOMING ||
            RecordInt(r.vData, CALLDATA_OFF_PAYLOAD) != nWant ||
            RecordInt(r.vData, CALLDATA_OFF_PAYLOAD2) != nWant ||
            RecordInt(r.vData, CALLDATA_OFF_PORT) != kChannels[nCh].nPort ||
            RecordInt(r.vData, CALLDATA_OFF_TRANS_PORT) != stBefore.nTransPort) {
            FuzzFail("connect record wrong");
        }
        if (stAfter.nTransSocket < 0 || stAfter.nStatus != CALL_STATUS_INCOMING) {
            FuzzFail("reported call has no relay socket or status %d", stAfter.nStatus);
        }
    }
    std::vector<std::pair<int, std::string>> vRelayed = DrainSinks();
    if (vRelayed.size() != (bRelay ? 1u : 0u))
        FuzzFail("%zu relayed, expected %d", vRelayed.size(), bRelay);
    // The receive takes at least 1024 bytes of a datagram; whatever it took is relayed as is.
    if (bRelay &&
        (vRelayed[0].first != stBefore.nTransPort || vRelayed[0].second.size() < strGot.size() ||
         strData.compare(0, vRelayed[0].second.size(), vRelayed[0].second) != 0)) {
        FuzzFail("relayed %zu bytes to port %d, expected %zu bytes to port %d",
                 vRelayed[0].second.size(), vRelayed[0].first, strData.size(), stBefore.nTransPort);
    }
    if (bAccepted && stAfter.nRetryCnt != 0) FuzzFail("retry count not reset");
}

// Opcode 5: command byte, target byte (0-2 a channel's call id, 3 every call, 4 a fuzzed id).
void StepCommand(FuzzReader& in)
{
    static const int kIds[] = {MSG_READ_CALL, MSG_HANGUP_CALL, MSG_HOLD_CALL, MSG_RESUME_CALL};
    int nMsgId = kIds[in.Byte() % 4];
    int nTarget = in.Byte() % 5;
    int nCallId = nTarget == 4 ? in.I32() : -1;
    g_h.pHandle->ResLock();
    if (nTarget < kChannelCount) nCallId = ReadState(nTarget).nCallId;
    ChannelState aBefore[kChannelCount];
    for (int i = 0; i < kChannelCount; ++i) aBefore[i] = ReadState(i);
    g_h.pHandle->ResUnlock();

    if (Tracing())
        fprintf(stderr, "command 0x%X call id %d\n", static_cast<unsigned>(nMsgId), nCallId);
    g_h.pHandle->OnMessage(nMsgId, nCallId, 0, nullptr, 0);

    g_h.pHandle->ResLock();
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelState s = ReadState(i);
        bool bHit = nCallId == aBefore[i].nCallId || (nMsgId == MSG_HANGUP_CALL && nCallId == -1);
        if (!bHit) {
            if (s.nStatus != aBefore[i].nStatus || s.nTransSocket != aBefore[i].nTransSocket) {
                FuzzFail("command for another call changed channel %d", i);
            }
            continue;
        }
        if (nMsgId == MSG_READ_CALL || nMsgId == MSG_RESUME_CALL) {
            if (s.nStatus != CALL_STATUS_TALKING)
                FuzzFail("read or resume gave status %d", s.nStatus);
        } else if (nMsgId == MSG_HOLD_CALL) {
            if (s.nStatus != CALL_STATUS_HOLD) FuzzFail("hold gave status %d", s.nStatus);
        } else if (aBefore[i].nStatus > 2) {
            if (s.nStatus != CALL_STATUS_FINISHED || s.nTransSocket >= 0)
                FuzzFail("hang-up incomplete");
        }
    }
    g_h.pHandle->ResUnlock();
    if (!TakeSent().empty()) FuzzFail("a command sent a report");
}

// Opcodes 6-8: a listen check (through the timer dispatch), a wait time-out, a wait error.
void StepSupervise(int nOp)
{
    g_h.pHandle->ResLock();
    ChannelState aBefore[kChannelCount];
    for (int i = 0; i < kChannelCount; ++i) aBefore[i] = ReadState(i);
    g_h.pHandle->ResUnlock();

    if (Tracing()) fprintf(stderr, "supervision step %d\n", nOp);
    if (nOp == 6) {
        g_h.pHandle->OnMessage(MSG_BASE_TIMER, TIMER_CHECK_LISTEN, 0, nullptr, 0);
    } else {
        g_h.pHandle->ResLock();
        if (nOp == 7) {
            g_h.pHandle->OnListenEventTimeout(nullptr, nullptr, nullptr);
        } else {
            g_h.pHandle->OnListenEventError(nullptr, nullptr, nullptr);
        }
        g_h.pHandle->ResUnlock();
    }

    size_t nWant = 0;
    g_h.pHandle->ResLock();
    for (int i = 0; i < kChannelCount; ++i) {
        bool bEnded = nOp != 6 || aBefore[i].nRetryCnt > 2;
        ChannelState s = ReadState(i);
        if (bEnded) {
            if (aBefore[i].nTransSocket >= 0) ++nWant;
            if (s.nTransSocket >= 0 || s.nStatus != CALL_STATUS_IDLE)
                FuzzFail("channel %d not ended", i);
        } else if (s.nRetryCnt != aBefore[i].nRetryCnt + 1) {
            FuzzFail("retry count of channel %d not counted", i);
        }
    }
    g_h.pHandle->ResUnlock();
    std::vector<IpcSent> vSent = TakeSent();
    if (vSent.size() != nWant) FuzzFail("%zu disconnects, expected %zu", vSent.size(), nWant);
    for (const IpcSent& r : vSent) {
        if (r.nId != MSG_REPORT_DISCONNECT || !r.vData.empty()) FuzzFail("not a disconnect report");
    }
}

// Opcode 9: flag byte, bit 0 a reload of the same entries, else the network turned off or on.
void StepConfig(FuzzReader& in)
{
    if ((in.Byte() & 1) == 0) {
        if (Tracing()) fprintf(stderr, "network %s\n", g_h.bNetworkValid ? "off" : "on");
        SetNetwork(!g_h.bNetworkValid);
        return;
    }
    if (Tracing()) fprintf(stderr, "reload\n");
    int nOpen = 0;
    int anSockets[kChannelCount];
    g_h.pHandle->ResLock();
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelState s = ReadState(i);
        if (s.nTransSocket >= 0) ++nOpen;
        anSockets[i] = s.nSocket;
    }
    g_h.pHandle->ResUnlock();
    g_h.pHandle->OnMessage(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0);
    g_h.pHandle->ResLock();
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelState s = ReadState(i);
        if (s.nTransSocket >= 0 || s.nSocket != anSockets[i])
            FuzzFail("reload of channel %d wrong", i);
    }
    g_h.pHandle->ResUnlock();
    if (TakeSent().size() != static_cast<size_t>(nOpen)) FuzzFail("reload reported a wrong count");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    (void)pArgc;
    (void)pArgv;
    FuzzInit("fuzz_receive_path", true);
    cfg_set_string(CFG_SECTION_NETWORK, 21, "192.168.10.20");
    SetNetwork(true);
    for (int i = 0; i < kChannelCount; ++i) {
        std::string strEntry =
            std::string(kChannels[i].pGroup) + ":" + std::to_string(kChannels[i].nPort);
        cfg_set_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(i, CFG_ENTRY_CHANNEL),
                       strEntry.c_str());
        cfg_set_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(i, CFG_ENTRY_LABEL),
                       ("Fuzz " + std::to_string(i)).c_str());
    }
    cfg_set_multicast_listen_num(kChannelCount);
    IpcCaptureBegin();
    // A phone that takes every report: a report it cannot take leaves the call unopened until
    // a later datagram's report is delivered, which is not the outcome this target checks.
    if (ipc_register(IPC_ID_PHONE, TakeReport, nullptr) != 0) FuzzFail("cannot register the phone");
    g_h.pSinks = new LoopbackSink[kSinkCount];
    for (int i = 0; i < kSinkCount; ++i) {
        if (!g_h.pSinks[i].Open(kFirstSinkPort + i)) {
            FuzzFail("cannot bind the sink on port %d", kFirstSinkPort + i);
        }
    }
    for (int i = 0; i < kSenderCount; ++i) {
        g_h.apSenders[i] = new McastSender(kSenders[i]);
        if (!g_h.apSenders[i]->IsOpen()) FuzzFail("sender %s cannot be set up", kSenders[i]);
    }
    g_h.pHandle = CTolvaneHandle::GetInstance();
    if (g_h.pHandle == nullptr) FuzzFail("no handle");
    g_h.pHandle->OnMessage(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0);
    g_h.pHandle->ResLock();
    for (int i = 0; i < kChannelCount; ++i) {
        if (ReadState(i).nSocket < 0) FuzzFail("channel %d has no listen socket", i);
    }
    g_h.pHandle->ResUnlock();
    TakeSent();
    FuzzEndInput();
    g_h.nBaseFds = FuzzCountSockets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    FuzzReader in(pData, nSize);
    for (size_t nSteps = 0; !in.Empty() && nSteps < kMaxSteps; ++nSteps) {
        int nOp = in.Byte() % 10;
        if (nOp <= 4) {
            StepDatagram(in);
        } else if (nOp == 5) {
            StepCommand(in);
        } else if (nOp <= 8) {
            StepSupervise(nOp);
        } else {
            StepConfig(in);
        }
        FuzzEndInput();
    }
    // Back to the start: every call ended, the network valid, nothing waiting anywhere.
    g_h.pHandle->ResLock();
    g_h.pHandle->OnListenEventTimeout(nullptr, nullptr, nullptr);
    g_h.pHandle->ResUnlock();
    SetNetwork(true);
    TakeSent();
    DrainSinks();
    int nFds = FuzzCountSockets();
    if (nFds != g_h.nBaseFds) FuzzFail("%d sockets open, %d at start", nFds, g_h.nBaseFds);
    FuzzEndInput();
    return 0;
}
