// Test support (never included by the library): records the lines the logger writes, so that a
// test can assert the exact lines the library logs. While a capture is on, lines are recorded
// and still written as usual. Thread-safe.
#ifndef TOLVANE_SERVICES_ZULOG_CAPTURE_H
#define TOLVANE_SERVICES_ZULOG_CAPTURE_H

#include <string>
#include <vector>

struct ZuLogLine {
    int nLevel;           // ZU_LOG_LEVEL_ERR .. ZU_LOG_LEVEL_DEBUG
    std::string strText;  // the formatted line, without timestamp or level name
};

// Starts recording (clears what was recorded before). Lines below the current level are
// neither written nor recorded.
void ZuLogCaptureBegin();
// Stops recording; the recorded lines stay available.
void ZuLogCaptureEnd();
// A copy of the lines recorded so far, in the order they were logged.
std::vector<ZuLogLine> ZuLogCaptureLines();
// Clears the recorded lines.
void ZuLogCaptureClear();
// Also stop writing to stderr while capturing (default: on, quiet tests).
void ZuLogCaptureSetQuiet(bool bQuiet);

#endif
