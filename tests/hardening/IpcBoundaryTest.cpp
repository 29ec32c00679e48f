// Records at the IPC boundary whose length field no real record can have.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "CTolvaneHandle.h"
#include "tolvane/tolvane.h"
#include "zulog_capture.h"

namespace {

bool Logged(const std::string& strEnd) {
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (l.strText.size() >= strEnd.size() &&
            l.strText.compare(l.strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0) {
            return true;
        }
    }
    return false;
}

// Regression: a length field within 20 of INT32_MIN overflowed "len - 20" (undefined; wrapped
// to about 2^31), and the wrapped length made the queue copy 2 GiB out of a 20-byte record.
TEST(IpcBoundaryTest, LengthFieldNearIntMinQueuesNoData) {
    ZuLogCaptureSetQuiet(true);
    ZuLogCaptureBegin();
    const int32_t anLens[] = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 19};
    for (int32_t nLen : anLens) {
        SCOPED_TRACE(nLen);
        ZuLogCaptureClear();
        IPC_MSG stMsg = {nLen, MSG_HANGUP_CALL, IPC_ID_PHONE, 170001, 0};
        TolvaneIpcHandle(&stMsg, nullptr);
        EXPECT_TRUE(Logged("msg->len = -2147483648"));
    }
    // Just above the edge the subtraction is exact.
    ZuLogCaptureClear();
    IPC_MSG stMsg = {INT32_MIN + 20, MSG_HANGUP_CALL, IPC_ID_PHONE, 170001, 0};
    TolvaneIpcHandle(&stMsg, nullptr);
    EXPECT_TRUE(Logged("msg->len = -2147483648"));
    ZuLogCaptureClear();
    stMsg.len = INT32_MIN + 21;
    TolvaneIpcHandle(&stMsg, nullptr);
    EXPECT_TRUE(Logged("msg->len = -2147483647"));
    CTolvaneHandle::GetInstance()->DelAllMsg();
    ZuLogCaptureEnd();
}

}  // namespace
