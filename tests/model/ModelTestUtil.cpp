/*
 * Writes multicast entries into the configuration store for a test, and turns captured log lines
 * into text that can be compared by filtering on level and cutting the line number from each
 * prefix.
 */
#include "ModelTestUtil.h"

#include "LogLines.h"
#include "cfg.h"
#include "cfg_store.h"
#include "zulog_capture.h"

void ConfigureEntries(const std::vector<const char*>& vEntries)
{
    cfg_clear();
    for (size_t i = 0; i < vEntries.size(); i++) {
        if (vEntries[i] != nullptr) {
            // Item ids step by 16 from 17: entry 0 is 17, entry 2 is 49.
            cfg_set_string(CFG_SECTION_MULTICAST, static_cast<int>(16 * i + 17), vEntries[i]);
        }
    }
    // Null entries count too, so a gap does not shift later entries.
    cfg_set_multicast_listen_num(static_cast<int>(vEntries.size()));
}

// "[Tag-123]: text" -> "[Tag]: text"; a line without that prefix is kept as it is.
static std::string StripLineNumber(const std::string& strLine)
{
    std::string strTag;
    std::string strBody;
    if (!SplitLogLine(strLine, &strTag, &strBody)) {
        return strLine;
    }
    return "[" + strTag + "]: " + strBody;
}

std::vector<std::string> CapturedLines(int nMaxLevel)
{
    std::vector<std::string> vOut;
    for (const ZuLogLine& stLine : ZuLogCaptureLines()) {
        if (stLine.nLevel <= nMaxLevel) {
            vOut.push_back(StripLineNumber(stLine.strText));
        }
    }
    return vOut;
}
