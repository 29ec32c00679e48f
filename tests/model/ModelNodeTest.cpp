// Building listen nodes from configuration entries: the validity rule with its log lines, the
// bytes of a built record, and entries refused for want of a call id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CModelCall.h"
#include "ModelTestUtil.h"
#include "cfg_store.h"
#include "zulog_capture.h"

namespace {

struct EntryCase {
    const char* pText;  // NULL: never configured
    bool bNode;
    const char* pAddr;
    int32_t nPort;
    std::vector<std::string> vLines;  // error, warn and info lines
};

std::string Invalid(const std::string& strAddr, const std::string& strPort)
{
    return "[MallocTolvaneDataNode]: Addr " + strAddr + " or port " + strPort +
           " is invalid, try next";
}

void PutInt(std::vector<unsigned char>* pBytes, size_t nOff, int32_t nValue)
{
    std::memcpy(pBytes->data() + nOff, &nValue, sizeof(nValue));
}

void PutText(std::vector<unsigned char>* pBytes, size_t nOff, const char* pText)
{
    std::memcpy(pBytes->data() + nOff, pText, std::strlen(pText));
}

}  // namespace

// Ports above 65535 (and texts that overflow an int, which must not wrap into a small valid
// port such as 4294972296 -> 5000) are refused like a negative port. An entry left empty, or
// never configured, is skipped without a line (regression: each wrote one at every load).
TEST(ModelNode, EntryTextGivesNodeOrSkipWithItsLogLine)
{
    const EntryCase kCases[] = {
        {nullptr, false, "", 0, {}},
        {"239.1.1.1:5000", true, "239.1.1.1", 5000, {}},
        {"239.1.1.1", true, "239.1.1.1", 0, {}},
        {"239.1.1.1:", true, "239.1.1.1", 0, {}},
        {"239.1.1.1:abc", true, "239.1.1.1", 0, {}},
        {":5000", false, "", 0, {"[GetAddrAndPort]: URL is NULL", Invalid("", "0")}},
        {"", false, "", 0, {}},
        {"0.0.0.0:-1", false, "", 0, {}},
        {"239.1.1.1:-1", false, "", 0, {Invalid("239.1.1.1", "-1")}},
        {"239.1.1.1:0", true, "239.1.1.1", 0, {}},
        {"239.1.1.1:65535", true, "239.1.1.1", 65535, {}},
        {"239.1.1.1:65536", false, "", 0, {Invalid("239.1.1.1", "65536")}},
        {"239.1.1.1:99999999999", false, "", 0, {Invalid("239.1.1.1", "2147483647")}},
        {"239.1.1.1:4294972296", false, "", 0, {Invalid("239.1.1.1", "2147483647")}},
    };
    CModelCall* pModel = CModelCall::GetInstance();
    ASSERT_NE(nullptr, pModel);
    for (const EntryCase& stCase : kCases) {
        SCOPED_TRACE(stCase.pText != nullptr ? stCase.pText : "(never configured)");
        ConfigureEntries({stCase.pText});
        ZuLogCaptureBegin();
        pModel->LoadConfig();
        ZuLogCaptureEnd();
        pModel->DestoryLastListenList();
        EXPECT_EQ(stCase.vLines, CapturedLines());
        ASSERT_EQ(stCase.bNode ? 1 : 0, pModel->GetListenDataListSize());
        if (stCase.bNode) {
            char szAddr[32] = {};
            EXPECT_EQ(0, pModel->GetAddr(0, szAddr, sizeof(szAddr)));
            EXPECT_STREQ(stCase.pAddr, szAddr);
            EXPECT_EQ(stCase.nPort, pModel->GetPort(0));
        }
    }
}

TEST(ModelNode, BuiltNodeLogsItsDebugLines)
{
    ConfigureEntries({nullptr, "239.1.1.1:5000"});
    ZuLogCaptureBegin();
    CModelCall::GetInstance()->LoadConfig();
    ZuLogCaptureEnd();
    const std::vector<std::string> vExpected = {
        "[MallocTolvaneDataNode]: Index[1] KeyId 0x21",
        "[MallocTolvaneDataNode]: Index[1] Ip 239.1.1.1",
        "[MallocTolvaneDataNode]: Index[1] Port 5000",
        "[MallocTolvaneDataNode]: Index[1] Priority 1",
    };
    EXPECT_EQ(vExpected, CapturedLines(ZU_LOG_LEVEL_DEBUG));
}

// Entries 0 and 1 are skipped, so the only node has listen index 0 but priority 2, and its
// label comes from key 48. Every byte the record does not name must be zero.
TEST(ModelNode, RecordBytesMatchTheLayout)
{
    ConfigureEntries({nullptr, ":6000", "239.1.1.1:5000"});
    cfg_set_string(CFG_SECTION_MULTICAST, 48, "Lobby");
    cfg_set_string(CFG_SECTION_MULTICAST, 32, "not this one");
    CModelCall* pModel = CModelCall::GetInstance();
    pModel->LoadConfig();
    ASSERT_EQ(1, pModel->GetListenDataListSize());
    ASSERT_EQ(170001, pModel->GetCallId(0));
    const CallData* pRecord = pModel->GetCallDataInListByCallId(170001);
    ASSERT_NE(nullptr, pRecord);

    std::vector<unsigned char> vExpected(1780, 0);
    PutInt(&vExpected, 4, 170001);
    PutText(&vExpected, 204, "239.1.1.1:5000");
    PutText(&vExpected, 268, "Lobby");
    PutInt(&vExpected, 340, 200);
    PutInt(&vExpected, 356, 5000);
    PutInt(&vExpected, 428, 3);
    PutText(&vExpected, 432, "127.0.0.1");
    PutText(&vExpected, 480, "239.1.1.1");
    PutInt(&vExpected, 1620, 2);
    PutInt(&vExpected, 1624, 2);
    const unsigned char* pBytes = reinterpret_cast<const unsigned char*>(pRecord);
    for (size_t i = 0; i < vExpected.size(); i++) {
        ASSERT_EQ(vExpected[i], pBytes[i]) << "byte " << i;
    }
}

// Regression: an entry built while the call-id pool was empty carried call id -1, which the
// phone's hang-up uses for "every call". Such an entry is skipped with a warn line instead.
TEST(ModelNode, EntryWithoutCallIdLeftIsSkipped)
{
    std::vector<std::string> vTexts;
    for (int i = 0; i < 21; i++) {
        vTexts.push_back("239.1.1." + std::to_string(i + 1) + ":5000");
    }
    std::vector<const char*> vEntries;
    for (const std::string& strText : vTexts) {
        vEntries.push_back(strText.c_str());
    }
    ConfigureEntries(vEntries);
    CModelCall* pModel = CModelCall::GetInstance();
    ZuLogCaptureBegin();
    pModel->LoadConfig();
    ZuLogCaptureEnd();

    EXPECT_EQ(
        std::vector<std::string>{
            "[MallocTolvaneDataNode]: Index[20] 239.1.1.21:5000 has no call id left, skipped"},
        CapturedLines(ZU_LOG_LEVEL_WARN));
    ASSERT_EQ(20, pModel->GetListenDataListSize());
    for (int32_t i = 0; i < 20; i++) {
        ASSERT_EQ(1, pModel->IsValidIndex(i));
        EXPECT_EQ(170001 + i, pModel->GetCallId(i));
        EXPECT_EQ(200 + i, pModel->GetTransPort(i));
    }
    EXPECT_EQ(nullptr, pModel->GetCallDataInListByCallId(-1));
}
