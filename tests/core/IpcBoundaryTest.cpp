// The IPC boundary: what TolvaneIpcHandle queues (self-filter, lengths, copies), its log lines,
// and the two send operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "CoreTestUtil.h"
#include "ipc_capture.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// A record as the IPC service hands it over: header with the given total length, then the data
// (the buffer always holds the whole header, also when nTotalLen says less).
std::unique_ptr<std::vector<unsigned char>> MakeRecord(int32_t nTotalLen, int32_t nId,
                                                       int32_t nFrom, int32_t nParam1,
                                                       int32_t nParam2,
                                                       const std::vector<unsigned char>& vData) {
    std::unique_ptr<std::vector<unsigned char>> pRec(
        new std::vector<unsigned char>(IPC_MSG_HEADER_SIZE + vData.size()));
    IPC_MSG stMsg = {nTotalLen, nId, nFrom, nParam1, nParam2};
    std::memcpy(pRec->data(), &stMsg, sizeof(stMsg));
    if (!vData.empty()) std::memcpy(pRec->data() + IPC_MSG_HEADER_SIZE, vData.data(), vData.size());
    return pRec;
}

}  // namespace

TEST_F(CoreFixture, IpcRecordsAreFilteredByTheirSenderAndQueuedWithTheirData) {
    typedef std::vector<unsigned char> Bytes;
    struct Case {
        const char* pName;
        int32_t nFrom;
        int32_t nId;
        int32_t nParam1;
        int32_t nParam2;
        Bytes vData;
        int32_t nTotalLen;       // as written in the header
        bool bQueued;
        const char* pRecvFields; // the fields of its debug line when queued, else NULL
        const char* pHandler;    // the handler the queued record reaches
    };
    const Case aCases[] = {
        {"own configuration broadcast", IPC_ID_SELF, MSG_CONFIG_CHANGED, 19, 0, {}, 20, false,
         nullptr, nullptr},
        {"configuration broadcast from id 3", 3, MSG_CONFIG_CHANGED, 19, 0, {}, 20, true,
         "id = 0x1, from id = 0x3, msg->param1 = 0x13, msg->param2 = 0x0", "OnConfigChanged"},
        {"own hang-up command", IPC_ID_SELF, MSG_HANGUP_CALL, 170001, 0, {}, 20, true,
         "id = 0x250002, from id = 0x4, msg->param1 = 0x29811, msg->param2 = 0x0",
         "OnHangupCall"},
        {"own negative id", IPC_ID_SELF, -5, 0, 0, {}, 20, false, nullptr, nullptr},
        {"own log level (id 8)", IPC_ID_SELF, MSG_LOG_LEVEL, 1, 0, {}, 20, false, nullptr,
         nullptr},
        {"own id 9", IPC_ID_SELF, 9, 0, -1, {}, 20, true,
         "id = 0x9, from id = 0x4, msg->param1 = 0x0, msg->param2 = 0xFFFFFFFF",
         "OnBroadMessage"},
        {"length 20 from the phone", IPC_ID_PHONE, MSG_READ_CALL, 170002, 0, {}, 20, true,
         "id = 0x250001, from id = 0x1, msg->param1 = 0x29812, msg->param2 = 0x0", "OnReadCall"},
        {"length below 20", IPC_ID_PHONE, MSG_HOLD_CALL, 170003, 0, {}, 12, true,
         "id = 0x250003, from id = 0x1, msg->param1 = 0x29813, msg->param2 = 0x0", "OnHoldCall"},
        // Regression: the data length (total - 20) overflowed for a length field near
        // INT32_MIN; it is now logged as INT32_MIN and the record queued without data.
        {"length field INT32_MIN", IPC_ID_PHONE, MSG_HOLD_CALL, 170005, 0, {}, INT32_MIN, true,
         "id = 0x250003, from id = 0x1, msg->param1 = 0x29815, msg->param2 = 0x0", "OnHoldCall"},
        {"six bytes of data", IPC_ID_PHONE, MSG_RESUME_CALL, 170004, 0, {9, 8, 7, 6, 5, 4}, 26,
         true, "id = 0x250004, from id = 0x1, msg->param1 = 0x29814, msg->param2 = 0x0",
         "OnResumeCall"},
    };

    // Everything is handed over before the dispatcher runs, and each record is overwritten and
    // freed as soon as the callback returns: what is dispatched must be the library's copy.
    for (const Case& c : aCases) {
        std::unique_ptr<std::vector<unsigned char>> pRec =
            MakeRecord(c.nTotalLen, c.nId, c.nFrom, c.nParam1, c.nParam2, c.vData);
        TolvaneIpcHandle(reinterpret_cast<IPC_MSG*>(pRec->data()), nullptr);
        std::memset(pRec->data(), 0xA5, pRec->size());
    }
    StartDispatcher();
    ASSERT_TRUE(Fence());

    // The messages reach the first routing level in the order handed over.
    std::vector<TapCall> vRouted;
    for (const TapCall& t : CallsWithoutFences()) {
        if (t.strHandler == "OnTolvaneMessage" || t.strHandler == "OnBroadMessage") {
            vRouted.push_back(t);
        }
    }
    size_t nRouted = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pName);
        if (!c.bQueued) continue;  // its "Recv ipc from self" line is counted below
        int64_t nDataLen = std::max<int64_t>(INT32_MIN,
                                             int64_t(c.nTotalLen) - IPC_MSG_HEADER_SIZE);
        std::string strBody = std::string("Recv ipc msg, \t\t\t\t ") + c.pRecvFields +
                              ", msg->len = " + std::to_string(nDataLen);
        EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", strBody), 1) << strBody;

        ASSERT_LT(nRouted, vRouted.size());
        const TapCall& t = vRouted[nRouted++];
        EXPECT_EQ(t.nId, c.nId);
        EXPECT_EQ(t.nParam1, c.nParam1);
        EXPECT_EQ(t.nParam2, c.nParam2);
        if (c.vData.empty()) {
            EXPECT_TRUE(t.bDataNull);
            EXPECT_EQ(t.nLen, 0);
        } else {
            EXPECT_EQ(t.nLen, static_cast<int32_t>(c.vData.size()));
            EXPECT_EQ(t.vData, c.vData);
        }
        std::vector<TapCall> vHandler = TapCallsOf(c.pHandler);
        ASSERT_FALSE(vHandler.empty());
        if (std::string(c.pHandler) != "OnBroadMessage") {
            EXPECT_TRUE(std::any_of(vHandler.begin(), vHandler.end(),
                                    [&](const TapCall& h) { return h.nId == c.nParam1; }));
        }
    }
    EXPECT_EQ(nRouted, vRouted.size());

    int nDropped = 0;
    for (const Case& c : aCases) nDropped += c.bQueued ? 0 : 1;
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", "Recv ipc from self"), nDropped);
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_DEBUG, "TolvaneIpcHandle", "Recv ipc msg, *"),
              static_cast<int>(sizeof(aCases) / sizeof(aCases[0])) - nDropped);
}

TEST_F(CoreFixture, NullIpcRecordIsRefusedWithBadParameters) {
    TolvaneIpcHandle(nullptr, nullptr);
    EXPECT_EQ(CountLines(ZU_LOG_LEVEL_ERR, "TolvaneIpcHandle", "Bad parameters"), 1);
    StartDispatcher();
    ASSERT_TRUE(Fence());
    EXPECT_TRUE(CallsWithoutFences().empty());
}

TEST_F(CoreFixture, SendsGoToThePhoneAndToEveryone) {
    IpcCaptureBegin();
    std::vector<unsigned char> vRecord(CALLDATA_SIZE);
    for (size_t i = 0; i < vRecord.size(); ++i) vRecord[i] = static_cast<unsigned char>(i * 7);
    m_pHandle->SendMsgToPhone(MSG_REPORT_CONNECT, 170001, 0, vRecord.data(), CALLDATA_SIZE);
    m_pHandle->SendMsgToPhone(MSG_REPORT_DISCONNECT, 170001, 0, nullptr, 0);
    m_pHandle->SendMsgToBroad(MSG_CONFIG_CHANGED, CFG_SECTION_MULTICAST, 0, nullptr, 0);
    std::vector<IpcSent> vSent = IpcCaptureSent();
    IpcCaptureEnd();

    ASSERT_EQ(vSent.size(), 3u);
    EXPECT_EQ(vSent[0].nDest, IPC_ID_PHONE);
    EXPECT_EQ(vSent[0].nId, MSG_REPORT_CONNECT);
    EXPECT_EQ(vSent[0].nParam1, 170001);
    EXPECT_EQ(vSent[0].nParam2, 0);
    EXPECT_EQ(vSent[0].vData, vRecord);
    EXPECT_EQ(vSent[1].nDest, IPC_ID_PHONE);
    EXPECT_EQ(vSent[1].nId, MSG_REPORT_DISCONNECT);
    EXPECT_TRUE(vSent[1].vData.empty());
    EXPECT_EQ(vSent[2].nDest, -1);
    EXPECT_EQ(vSent[2].nId, MSG_CONFIG_CHANGED);
    EXPECT_EQ(vSent[2].nParam1, CFG_SECTION_MULTICAST);
}
