// Call records by call id, the copy for a connect report, the RTP payload type, the source
// lists and the read set of the listen loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CModelCall.h"
#include "ModelTestUtil.h"
#include "zulog_capture.h"

namespace {

int32_t IntAt(const unsigned char* pBytes, size_t nOff)
{
    int32_t nValue;
    std::memcpy(&nValue, pBytes + nOff, sizeof(nValue));
    return nValue;
}

// Three channels, ports 5000..5002, call ids 170001..170003, loopback ports 200..202.
class ModelRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pModel = CModelCall::GetInstance();
        ASSERT_NE(nullptr, pModel);
        ConfigureEntries({"239.1.1.1:5000", "239.1.1.2:5001", "239.1.1.3:5002"});
        pModel->LoadConfig();
        ASSERT_EQ(3, pModel->GetListenDataListSize());
    }

    CModelCall* pModel = nullptr;
};

}  // namespace

// Regression: the payload type was read only when the first byte was exactly 0x80, so a version
// 2 stream with padding, a header extension or CSRCs was reported as PCMU (0) whatever it
// carried. Every first byte of version 2 reads the type from the second byte, marker masked;
// versions 0, 1 and 3 read nothing.
TEST(ModelRtp, PayloadTypeFromHeader)
{
    const unsigned char kVersion2[] = {0x80, 0x81, 0x8F, 0x90, 0xA0, 0xB5};
    const unsigned char kOtherVersion[] = {0x40, 0xC0, 0x00};
    const unsigned char kSecond[] = {0x08, 0x88, 0x09, 0x6F};
    for (unsigned char nSecond : kSecond) {
        const int32_t nType = nSecond & 0x7F;
        for (unsigned char nFirst : kVersion2) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << "first 0x" << int(nFirst) << " second 0x" << int(nSecond));
            // A whole 12-byte header and the bare two bytes read alike.
            const unsigned char aHeader[12] = {nFirst, nSecond, 0x12, 0x34};
            EXPECT_EQ(nType, GetPayloadFromRtp(aHeader, sizeof(aHeader)));
            EXPECT_EQ(nType, GetPayloadFromRtp(aHeader, 2));
            EXPECT_EQ(-1, GetPayloadFromRtp(aHeader, 1));
        }
        for (unsigned char nFirst : kOtherVersion) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << "first 0x" << int(nFirst) << " second 0x" << int(nSecond));
            const unsigned char aHeader[12] = {nFirst, nSecond, 0x12, 0x34};
            EXPECT_EQ(-1, GetPayloadFromRtp(aHeader, sizeof(aHeader)));
        }
    }
    const unsigned char aEdges[][2] = {{0x80, 0x00}, {0x80, 0xFF}, {0xBF, 0x7F}};
    const int32_t anEdgeTypes[] = {0, 127, 127};
    for (size_t i = 0; i < sizeof(anEdgeTypes) / sizeof(anEdgeTypes[0]); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(anEdgeTypes[i], GetPayloadFromRtp(aEdges[i], 2));
    }
    const unsigned char aData[2] = {0x80, 0x08};
    EXPECT_EQ(-1, GetPayloadFromRtp(nullptr, 2));
    EXPECT_EQ(-1, GetPayloadFromRtp(aData, 0));
    EXPECT_EQ(-1, GetPayloadFromRtp(aData, -1));
}

// The payload type goes into the copy only; the stored record is marked incoming.
TEST_F(ModelRecordTest, BuildCallDataByRtpFillsTheCopy)
{
    std::vector<unsigned char> vOut(1780, 0xEE);
    const unsigned char aRtp[12] = {0x80, 0x88, 0, 1};
    ASSERT_EQ(0, pModel->BuildCallDataByRtp(1, vOut.data(), aRtp, sizeof(aRtp)));

    const unsigned char* pStored =
        reinterpret_cast<const unsigned char*>(pModel->GetCallDataInListByCallId(170002));
    ASSERT_NE(nullptr, pStored);
    EXPECT_EQ(CALL_STATUS_INCOMING, pModel->GetCallStatus(170002));
    EXPECT_EQ(0, IntAt(pStored, 372));
    EXPECT_EQ(0, IntAt(pStored, 376));
    EXPECT_EQ(8, IntAt(vOut.data(), 372));
    EXPECT_EQ(8, IntAt(vOut.data(), 376));
    EXPECT_EQ(170002, IntAt(vOut.data(), 4));
    EXPECT_EQ(CALL_STATUS_INCOMING, IntAt(vOut.data(), 20));
    EXPECT_EQ(0, std::memcmp(pStored, vOut.data(), 372));
    EXPECT_EQ(0, std::memcmp(pStored + 380, vOut.data() + 380, 1780 - 380));
}

TEST_F(ModelRecordTest, BuildCallDataByRtpFailures)
{
    struct FailCase {
        const char* pName;
        int32_t nIndex;
        bool bOut;
        std::vector<unsigned char> vData;
        std::vector<std::string> vLines;
    };
    const FailCase kCases[] = {
        {"no output", 0, false, {0x80, 0x08}, {"[BuildCallDataByRtp]: Bad parameters"}},
        {"no datagram", 0, true, {}, {"[BuildCallDataByRtp]: Bad parameters"}},
        {"no node",
         3,
         true,
         {0x80, 0x08},
         {"[BuildCallData]: pCallData in Index 3 is not found",
          "[BuildCallDataByRtp]: Build CallData failed"}},
        {"not RTP version 2",
         2,
         true,
         {0x40, 0x08},
         {"[BuildCallDataByRtp]: Build voice params failed"}},
    };
    for (const FailCase& stCase : kCases) {
        SCOPED_TRACE(stCase.pName);
        std::vector<unsigned char> vOut(1780, 0);
        ZuLogCaptureBegin();
        EXPECT_EQ(-1,
                  pModel->BuildCallDataByRtp(stCase.nIndex, stCase.bOut ? vOut.data() : nullptr,
                                             stCase.vData.empty() ? nullptr : stCase.vData.data(),
                                             static_cast<int32_t>(stCase.vData.size())));
        ZuLogCaptureEnd();
        EXPECT_EQ(stCase.vLines, CapturedLines());
    }
    // The failed payload type still left a plain copy, and the record marked incoming.
    EXPECT_EQ(CALL_STATUS_INCOMING, pModel->GetCallStatus(170003));
    EXPECT_EQ(CALL_STATUS_IDLE, pModel->GetCallStatus(170001));

    ZuLogCaptureBegin();
    EXPECT_EQ(-1, pModel->BuildCallData(0, nullptr));
    ZuLogCaptureEnd();
    EXPECT_EQ(std::vector<std::string>{"[BuildCallData]: Bad parameters"}, CapturedLines());
}

// Status by call id reaches the current list only, never a node kept in the last list.
TEST_F(ModelRecordTest, CallStatusByCallIdInCurrentListOnly)
{
    EXPECT_EQ(0, pModel->SetCallStatus(170003, CALL_STATUS_HOLD));
    EXPECT_EQ(CALL_STATUS_HOLD, pModel->GetCallStatus(170003));
    EXPECT_EQ(-1, pModel->GetCallStatus(170004));
    EXPECT_EQ(-1, pModel->SetCallStatus(170004, CALL_STATUS_TALKING));

    pModel->LoadConfig();  // 170001..3 now only in the last list
    EXPECT_EQ(-1, pModel->GetCallStatus(170003));
    EXPECT_EQ(-1, pModel->SetCallStatus(170001, CALL_STATUS_TALKING));
    EXPECT_EQ(nullptr, pModel->GetCallDataInListByCallId(170001));
    EXPECT_EQ(CALL_STATUS_IDLE, pModel->GetCallStatus(170004));
}

TEST_F(ModelRecordTest, SetTransSocketInvalidEndsTheCall)
{
    pModel->SetTransSocketFd(0, 12);
    pModel->SetCallStatus(170001, CALL_STATUS_TALKING);
    EXPECT_EQ(0, pModel->SetTransSocketInvalid(0));
    EXPECT_EQ(-1, pModel->GetTransSocketFd(0));
    EXPECT_EQ(CALL_STATUS_IDLE, pModel->GetCallStatus(170001));
    EXPECT_EQ(-1, pModel->SetTransSocketInvalid(3));
}

// A node built while the port pool was empty gets its port on demand; the record keeps its copy.
TEST_F(ModelRecordTest, GetTransPortTakesMissingPortFromThePool)
{
    ASSERT_EQ(0, pModel->SetTransPort(1, -1));
    EXPECT_EQ(203, pModel->GetTransPort(1));
    EXPECT_EQ(203, pModel->GetTransPort(1));
    EXPECT_EQ(
        201,
        IntAt(reinterpret_cast<const unsigned char*>(pModel->GetCallDataInListByCallId(170002)),
              340));
    EXPECT_EQ(-1, pModel->GetTransPort(3));
}

TEST_F(ModelRecordTest, SourceListMatchesExactTextOnly)
{
    ZuLogCaptureBegin();
    EXPECT_EQ(0, pModel->SetSrcAddr(0, "host-A", 32, 0));
    EXPECT_EQ(-1, pModel->SetSrcAddr(0, "host-A", 32, 0));
    EXPECT_EQ(0, pModel->SetSrcAddr(0, "host-a", 32, 0));
    EXPECT_EQ(0, pModel->SetSrcAddr(0, "10.0.0.2", 32, 5));
    EXPECT_EQ(-1, pModel->SetSrcAddr(0, nullptr, 32, 0));
    EXPECT_EQ(-1, pModel->SetSrcAddr(0, "10.0.0.3", 0, 0));
    EXPECT_EQ(-1, pModel->SetSrcAddr(3, "10.0.0.3", 32, 0));
    ZuLogCaptureEnd();
    const std::vector<std::string> vExpected = {
        "[SetSrcAddr]: addr host-A is already existed in src-list",
        "[SetSrcAddr]: Bad parameters",
        "[SetSrcAddr]: Bad parameters",
    };
    EXPECT_EQ(vExpected, CapturedLines());

    for (const char* pAddr : {"host-A", "host-a", "10.0.0.2"}) {
        SCOPED_TRACE(pAddr);
        EXPECT_EQ(1, pModel->IsSrcAddrMatched(0, pAddr, 32, 0));
        EXPECT_EQ(0, pModel->IsSrcAddrMatched(1, pAddr, 32, 0));
    }
    EXPECT_EQ(0, pModel->IsSrcAddrMatched(0, "10.0.0.20", 32, 0));
    EXPECT_EQ(0, pModel->IsSrcAddrMatched(0, nullptr, 32, 0));
    EXPECT_EQ(0, pModel->IsSrcAddrMatched(3, "host-A", 32, 0));

    EXPECT_EQ(0, pModel->ResetSrcAddr(0));
    EXPECT_EQ(0, pModel->IsSrcAddrMatched(0, "host-A", 32, 0));
    EXPECT_EQ(0, pModel->ResetSrcAddr(0));
    EXPECT_EQ(-1, pModel->ResetSrcAddr(3));
    EXPECT_EQ(0, pModel->SetSrcAddr(0, "host-A", 32, 0));
}

TEST_F(ModelRecordTest, BuildFdSetsPlacesActiveListenSockets)
{
    struct FdCase {
        const char* pName;
        std::vector<int32_t> vSockets;  // per node
        std::vector<int32_t> vActive;   // per node
        int32_t nExpected;
        std::vector<int32_t> vInSet;
    };
    const FdCase kCases[] = {
        {"no sockets", {-1, -1, -1}, {1, 1, 1}, -1, {}},
        {"descriptor 0 counts", {0, -1, -1}, {1, 1, 1}, 0, {0}},
        {"inactive left out", {5, 40, 9}, {1, 0, 1}, 9, {5, 9}},
        {"highest anywhere", {70, 3, 1023}, {1, 1, 1}, 1023, {3, 70, 1023}},
        {"all inactive", {5, 6, 7}, {0, 0, 0}, -1, {}},
    };
    for (const FdCase& stCase : kCases) {
        SCOPED_TRACE(stCase.pName);
        for (int32_t i = 0; i < 3; i++) {
            pModel->SetSocketFd(i, stCase.vSockets[i]);
            pModel->SetActive(i, stCase.vActive[i]);
        }
        std::vector<uint32_t> vRead(32, 0xFFFFFFFFu);
        std::vector<uint32_t> vWrite(32, 0x5A5A5A5Au);
        std::vector<uint32_t> vExcept(32, 0xA5A5A5A5u);
        EXPECT_EQ(stCase.nExpected,
                  pModel->BuildFdSets(vRead.data(), vWrite.data(), vExcept.data()));
        std::vector<uint32_t> vExpected(32, 0);
        for (int32_t nFd : stCase.vInSet) {
            vExpected[nFd / 32] |= 1u << (nFd % 32);
        }
        EXPECT_EQ(vExpected, vRead);
        EXPECT_EQ(std::vector<uint32_t>(32, 0x5A5A5A5Au), vWrite);
        EXPECT_EQ(std::vector<uint32_t>(32, 0xA5A5A5A5u), vExcept);
    }
    ZuLogCaptureBegin();
    EXPECT_EQ(-1, pModel->BuildFdSets(nullptr, nullptr, nullptr));
    ZuLogCaptureEnd();
    EXPECT_EQ(std::vector<std::string>{"[BuildFdSets]: Bad parameters"}, CapturedLines());
}

// Regression: a listen descriptor of 1024 or more was set as a bit past the 32 words of the
// read set. It is left out, and logged only when what is left out changes.
TEST_F(ModelRecordTest, BuildFdSetsLeavesOutDescriptorsBeyondTheSet)
{
    pModel->SetSocketFd(0, 1024);
    pModel->SetSocketFd(1, 4);
    pModel->SetSocketFd(2, 40000);
    // Exactly 32 words on the heap, so that a write past them is caught by the address checker,
    // and a guard copy for builds without it.
    std::vector<uint32_t> vGuarded(40, 0x77777777u);
    std::vector<uint32_t> vExact(32, 0);
    ZuLogCaptureBegin();
    EXPECT_EQ(4, pModel->BuildFdSets(vGuarded.data(), nullptr, nullptr));
    EXPECT_EQ(4, pModel->BuildFdSets(vExact.data(), nullptr, nullptr));
    ZuLogCaptureEnd();
    const std::vector<std::string> vLeftOut = {
        "[BuildFdSets]: Index 0 socket 1024 is beyond the read set, left out",
        "[BuildFdSets]: Index 2 socket 40000 is beyond the read set, left out",
    };
    EXPECT_EQ(vLeftOut, CapturedLines(ZU_LOG_LEVEL_WARN));
    std::vector<uint32_t> vExpected(32, 0);
    vExpected[0] = 1u << 4;
    EXPECT_EQ(vExpected, vExact);
    EXPECT_EQ(vExpected, std::vector<uint32_t>(vGuarded.begin(), vGuarded.begin() + 32));
    EXPECT_EQ(std::vector<uint32_t>(8, 0x77777777u),
              std::vector<uint32_t>(vGuarded.begin() + 32, vGuarded.end()));

    pModel->SetSocketFd(2, 6);
    ZuLogCaptureBegin();
    EXPECT_EQ(6, pModel->BuildFdSets(vExact.data(), nullptr, nullptr));
    ZuLogCaptureEnd();
    EXPECT_EQ(std::vector<std::string>{vLeftOut[0]}, CapturedLines(ZU_LOG_LEVEL_WARN));
}
