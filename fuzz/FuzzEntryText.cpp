// Fuzz target: configuration entry texts, through GetAddrAndPort and MallocTolvaneDataNode, and
// a whole listen list through LoadConfig and UpdateListSmart.
//
// Input: lines "entry<TAB>label", one configuration entry each (index = line number). Every
// result is checked against a small reference of the splitting rule: an address before the
// first colon (or the whole text without one), a port that is the decimal value of an optional
// '-' and digits (saturated to the int range) or else 0; an entry is usable when its address is
// not empty and its port is 0 to 65535.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <string>
#include <vector>

#include "CModelCall.h"
#include "FuzzSupport.h"
#include "IdPools.h"
#include "cfg.h"
#include "cfg_store.h"

namespace {

const size_t kMaxLines = 24;  // more than the 20 call ids a load can hand out

struct SplitRef {
    int nResult;
    std::string strAddr;
    int32_t nPort;
};

bool IsDigitText(const std::string& s)
{
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

int32_t SaturatedValue(const std::string& s)
{
    long long n = strtoll(s.c_str(), nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

// strText is a C string (no NUL inside).
SplitRef SplitReference(const std::string& strText, int32_t nAddrSize)
{
    SplitRef r = {0, "", 0};
    size_t nColon = strText.find(':');
    std::string strAddr = nColon == std::string::npos ? strText : strText.substr(0, nColon);
    if (nColon == 0) {
        r.nResult = -1;
        return r;
    }
    r.strAddr = strAddr.substr(0, static_cast<size_t>(nAddrSize - 1));
    if (nColon != std::string::npos) {
        std::string strPort = strText.substr(nColon + 1);
        r.nPort = IsDigitText(strPort) ? SaturatedValue(strPort) : 0;
    }
    return r;
}

std::string CString(const std::string& s)
{
    return s.substr(0, strlen(s.c_str()));
}

void CheckSplit(const std::string& strLine)
{
    std::string strText = CString(strLine);
    const int32_t anAddrSizes[] = {32, static_cast<int32_t>(strLine.size() % 40) + 1};
    for (int32_t nAddrSize : anAddrSizes) {
        std::vector<char> vUrl(strText.begin(), strText.end());
        vUrl.push_back('\0');
        std::vector<char> vAddr(static_cast<size_t>(nAddrSize), 'X');
        int32_t nPort = 12345;
        int nResult = GetAddrAndPort(vUrl.data(), static_cast<int32_t>(vUrl.size()), vAddr.data(),
                                     nAddrSize, &nPort);
        SplitRef r = SplitReference(strText, nAddrSize);
        if (nResult != r.nResult)
            FuzzFail("GetAddrAndPort gave %d, expected %d", nResult, r.nResult);
        if (nResult != 0) continue;
        if (memchr(vAddr.data(), '\0', vAddr.size()) == nullptr) FuzzFail("address not terminated");
        if (r.strAddr != vAddr.data())
            FuzzFail("address '%s', expected '%s'", vAddr.data(), r.strAddr.c_str());
        if (nPort != r.nPort) FuzzFail("port %d, expected %d", nPort, r.nPort);
    }
    // A text that does not end inside its buffer is refused, never read past the buffer.
    if (!strText.empty()) {
        std::vector<char> vUrl(strText.begin(), strText.end());
        char szAddr[32];
        int32_t nPort = 0;
        if (GetAddrAndPort(vUrl.data(), static_cast<int32_t>(vUrl.size()), szAddr, 32, &nPort) !=
            -1) {
            FuzzFail("unterminated text accepted");
        }
    }
}

void CheckNode(TolvaneDataNode* pNode, int32_t nIndex, const std::string& strEntry,
               const std::string& strLabel)
{
    // The store hands out at most 31 bytes of the entry and 63 of the label.
    SplitRef r = SplitReference(CString(strEntry).substr(0, 31), 32);
    bool bUsable = r.nResult == 0 && !r.strAddr.empty() && r.nPort >= 0 && r.nPort <= 65535;
    if (!bUsable) {
        if (pNode != nullptr) FuzzFail("unusable entry %d became a node", nIndex);
        return;
    }
    if (pNode == nullptr) FuzzFail("usable entry %d gave no node", nIndex);
    const CallData* pData = pNode->pCallData;
    if (pData == nullptr) FuzzFail("node without a record");
    if (r.strAddr != pNode->szAddr || pNode->nPort != r.nPort)
        FuzzFail("node address or port wrong");
    std::string strUrl = (r.strAddr + ":" + std::to_string(r.nPort)).substr(0, 63);
    if (memchr(pData->szUrl, '\0', sizeof(pData->szUrl)) == nullptr || strUrl != pData->szUrl) {
        FuzzFail("record URL wrong");
    }
    std::string strWantLabel = CString(strLabel).substr(0, 63);
    if (memchr(pData->szLabel, '\0', sizeof(pData->szLabel)) == nullptr ||
        strWantLabel != pData->szLabel) {
        FuzzFail("record label wrong");
    }
    if (pData->nPriority != nIndex || pData->nConst2 != 2 || pData->stVoice.nConst3 != 3 ||
        pData->nCallStatus != CALL_STATUS_IDLE || pData->stVoice.nPayloadType != 0) {
        FuzzFail("record constants wrong");
    }
    if (strcmp(pData->stVoice.szAddr, pNode->szAddr) != 0 ||
        strcmp(pData->stVoice.szTransAddr, "127.0.0.1") != 0) {
        FuzzFail("voice parameters wrong");
    }
}

void FreeLoneNode(TolvaneDataNode* pNode)
{
    if (pNode == nullptr) return;
    free(pNode->pCallData);
    free(pNode);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    (void)pArgc;
    (void)pArgv;
    FuzzInit("fuzz_entry_text", false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    std::vector<std::string> vEntries;
    std::vector<std::string> vLabels;
    size_t nPos = 0;
    while (nPos <= strInput.size() && vEntries.size() < kMaxLines) {
        size_t nEnd = strInput.find('\n', nPos);
        if (nEnd == std::string::npos) nEnd = strInput.size();
        std::string strLine = strInput.substr(nPos, nEnd - nPos);
        size_t nTab = strLine.find('\t');
        vEntries.push_back(nTab == std::string::npos ? strLine : strLine.substr(0, nTab));
        vLabels.push_back(nTab == std::string::npos ? "" : strLine.substr(nTab + 1));
        nPos = nEnd + 1;
    }

    cfg_clear();
    CModelCall* pModel = CModelCall::GetInstance();
    for (size_t i = 0; i < vEntries.size(); ++i) {
        int n = static_cast<int>(i);
        CheckSplit(vEntries[i]);
        cfg_set_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(n, CFG_ENTRY_CHANNEL),
                       CString(vEntries[i]).c_str());
        cfg_set_string(CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(n, CFG_ENTRY_LABEL),
                       CString(vLabels[i]).c_str());
        SetUnusedCallId(0);
        SetUnusedTransPort(0);
        TolvaneDataNode* pNode = pModel->MallocTolvaneDataNode(CFG_SECTION_MULTICAST, n);
        CheckNode(pNode, n, vEntries[i], vLabels[i]);
        FreeLoneNode(pNode);
    }

    // The whole list twice, so that the second load carries the first one's (pretend) sockets.
    cfg_set_multicast_listen_num(static_cast<int>(vEntries.size()));
    pModel->LoadConfig();
    for (int32_t i = 0; pModel->IsValidIndex(i) == 1; ++i) pModel->SetSocketFd(i, 100 + i);
    pModel->LoadConfig();
    pModel->UpdateListSmart();
    int nCarried = 0;
    for (int32_t i = 0; pModel->IsValidIndex(i) == 1; ++i) {
        if (pModel->GetSocketFd(i) >= 0) ++nCarried;
        if (pModel->GetCallId(i) < 0) FuzzFail("node %d without a call id", i);
    }
    if (nCarried != pModel->GetListenDataListSize()) FuzzFail("an unchanged entry lost its socket");
    pModel->DestoryLastListenList();
    cfg_clear();
    pModel->LoadConfig();
    pModel->DestoryLastListenList();
    FuzzEndInput();
    return 0;
}
