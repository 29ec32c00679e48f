// Test support: see CoreTestUtil.h.
#include "CoreTestUtil.h"

#include <dirent.h>

#include "LogLines.h"
#include "cfg_store.h"

bool IsTagged(const std::string& strText, const char* pTag, const std::string& strBody)
{
    std::string strTag;
    std::string strLineBody;
    if (!SplitLogLine(strText, &strTag, &strLineBody) || strTag != pTag) return false;
    if (!strBody.empty() && strBody.back() == '*') {
        return strLineBody.compare(0, strBody.size() - 1, strBody, 0, strBody.size() - 1) == 0;
    }
    return strLineBody == strBody;
}

int FindLine(const std::vector<ZuLogLine>& vLines, int nLevel, const char* pTag,
             const std::string& strBody, int nFrom)
{
    for (int i = nFrom; i < static_cast<int>(vLines.size()); ++i) {
        if (vLines[i].nLevel == nLevel && IsTagged(vLines[i].strText, pTag, strBody)) return i;
    }
    return -1;
}

int CountLines(int nLevel, const char* pTag, const std::string& strBody)
{
    int nCount = 0;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (l.nLevel == nLevel && IsTagged(l.strText, pTag, strBody)) ++nCount;
    }
    return nCount;
}

bool WaitForLines(int nLevel, const char* pTag, const std::string& strBody, int nCount,
                  int nTimeoutMs)
{
    return WaitUntil([&] { return CountLines(nLevel, pTag, strBody) >= nCount; }, nTimeoutMs);
}

void SetNetwork(int nUp, const char* pAddr)
{
    cfg_set_int(29, 5, nUp);
    if (pAddr == nullptr) {
        cfg_unset(29, 21);
    } else {
        cfg_set_string(29, 21, pAddr);
    }
}

void SetNetworkValid()
{
    SetNetwork(1, "192.168.10.20");
}

int ThreadCount()
{
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr) return -1;
    int nCount = 0;
    while (struct dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] != '.') ++nCount;
    }
    closedir(pDir);
    return nCount;
}

std::string UnknownIdBody(int nId)
{
    return "Unknown msg id " + std::to_string(nId);
}
