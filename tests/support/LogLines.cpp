// Test support: see LogLines.h.
#include "LogLines.h"

#include "zulog_capture.h"

namespace {

// When strLine has the prefix: *pDash is the '-' that ends the tag, *pBody where the body
// begins. The first "]: " ends the prefix (a tag is a function name), and the last '-' before
// it starts the line number.
bool FindPrefix(const std::string& strLine, size_t* pDash, size_t* pBody)
{
    const size_t nEnd = strLine.find("]: ");
    if (strLine.empty() || strLine[0] != '[' || nEnd == std::string::npos) return false;
    const size_t nDash = strLine.rfind('-', nEnd);
    if (nDash == std::string::npos || nDash + 1 == nEnd ||
        strLine.find_first_not_of("0123456789", nDash + 1) != nEnd) {
        return false;
    }
    *pDash = nDash;
    *pBody = nEnd + 3;
    return true;
}

}  // namespace

bool SplitLogLine(const std::string& strLine, std::string* pTag, std::string* pBody)
{
    size_t nDash = 0;
    size_t nBody = 0;
    if (!FindPrefix(strLine, &nDash, &nBody)) return false;
    if (pTag != nullptr) *pTag = strLine.substr(1, nDash - 1);
    if (pBody != nullptr) *pBody = strLine.substr(nBody);
    return true;
}

int CountLogLines(int nLevel, const std::string& strTag, const std::string& strBody)
{
    // Compared in place: the paging fences call this every few milliseconds over every line
    // captured so far.
    int nCount = 0;
    size_t nDash = 0;
    size_t nBody = 0;
    for (const ZuLogLine& line : ZuLogCaptureLines()) {
        const std::string& s = line.strText;
        if (line.nLevel == nLevel && FindPrefix(s, &nDash, &nBody) && nDash - 1 == strTag.size() &&
            s.compare(1, nDash - 1, strTag) == 0 &&
            s.compare(nBody, std::string::npos, strBody) == 0) {
            ++nCount;
        }
    }
    return nCount;
}
