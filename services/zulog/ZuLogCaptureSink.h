// Internal to libzulog: the hook by which the writer hands each line to the test capture.
#ifndef TOLVANE_SERVICES_ZULOG_CAPTURE_SINK_H
#define TOLVANE_SERVICES_ZULOG_CAPTURE_SINK_H

#include <stddef.h>

// Records one line (level and text without timestamp, level name or line end) when a capture
// is on. Returns true when the line must not be written as well (a quiet capture is on).
// Thread-safe.
bool ZuLogCaptureOffer(int nLevel, const char* pText, size_t nLen);

#endif
