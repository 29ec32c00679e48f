// Test support: see LogLines.h.
#include "LogLines.h"

#include "zulog_capture.h"

bool SplitLogLine(const std::string& strLine, std::string* pTag, std::string* pBody) {
    // The first "]: " ends the prefix (a tag is a function name), and the last '-' before it
    // starts the line number.
    const size_t nEnd = strLine.find("]: ");
    if (strLine.empty() || strLine[0] != '[' || nEnd == std::string::npos) return false;
    const size_t nDash = strLine.rfind('-', nEnd);
    if (nDash == std::string::npos || nDash + 1 == nEnd ||
        strLine.find_first_not_of("0123456789", nDash + 1) != nEnd) {
        return false;
    }
    if (pTag != nullptr) *pTag = strLine.substr(1, nDash - 1);
    if (pBody != nullptr) *pBody = strLine.substr(nEnd + 3);
    return true;
}

int CountLogLines(int nLevel, const std::string& strTag, const std::string& strBody) {
    int nCount = 0;
    std::string strLineTag;
    std::string strLineBody;
    for (const ZuLogLine& line : ZuLogCaptureLines()) {
        if (line.nLevel == nLevel && SplitLogLine(line.strText, &strLineTag, &strLineBody) &&
            strLineTag == strTag && strLineBody == strBody) {
            ++nCount;
        }
    }
    return nCount;
}
