// Test support: see CoreTestUtil.h.
#include "CoreTestUtil.h"

#include <dirent.h>

#include <cctype>

#include "cfg_store.h"

bool IsTagged(const std::string& strText, const char* pTag, const std::string& strBody) {
    std::string strHead = std::string("[") + pTag + "-";
    if (strText.compare(0, strHead.size(), strHead) != 0) return false;
    size_t nPos = strHead.size();
    size_t nDigits = 0;
    while (nPos < strText.size() && std::isdigit(static_cast<unsigned char>(strText[nPos]))) {
        ++nPos;
        ++nDigits;
    }
    if (nDigits == 0 || strText.compare(nPos, 3, "]: ") != 0) return false;
    if (!strBody.empty() && strBody.back() == '*') {
        return strText.compare(nPos + 3, strBody.size() - 1, strBody, 0, strBody.size() - 1) == 0;
    }
    return strText.compare(nPos + 3, std::string::npos, strBody) == 0;
}

int FindLine(const std::vector<ZuLogLine>& vLines, int nLevel, const char* pTag,
             const std::string& strBody, int nFrom) {
    for (int i = nFrom; i < static_cast<int>(vLines.size()); ++i) {
        if (vLines[i].nLevel == nLevel && IsTagged(vLines[i].strText, pTag, strBody)) return i;
    }
    return -1;
}

int CountLines(int nLevel, const char* pTag, const std::string& strBody) {
    int nCount = 0;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (l.nLevel == nLevel && IsTagged(l.strText, pTag, strBody)) ++nCount;
    }
    return nCount;
}

bool WaitForLines(int nLevel, const char* pTag, const std::string& strBody, int nCount,
                  int nTimeoutMs) {
    return WaitUntil([&] { return CountLines(nLevel, pTag, strBody) >= nCount; }, nTimeoutMs);
}

void SetNetwork(int nUp, const char* pAddr) {
    cfg_set_int(29, 5, nUp);
    if (pAddr == nullptr) {
        cfg_unset(29, 21);
    } else {
        cfg_set_string(29, 21, pAddr);
    }
}

void SetNetworkValid() { SetNetwork(1, "192.168.10.20"); }

int ThreadCount() {
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr) return -1;
    int nCount = 0;
    while (struct dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] != '.') ++nCount;
    }
    closedir(pDir);
    return nCount;
}

std::string UnknownIdBody(int nId) { return "Unknown msg id " + std::to_string(nId); }
