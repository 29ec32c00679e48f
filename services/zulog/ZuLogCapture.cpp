// Internal to libzulog: the test capture declared in zulog_capture.h.
// Locking: g_mtxCapture guards every field below; the writer calls ZuLogCaptureOffer from any
// thread, outside any lock of its own.
#include "zulog_capture.h"

#include <mutex>

#include "ZuLogCaptureSink.h"

namespace {

std::mutex g_mtxCapture;
bool g_bCapturing = false;
bool g_bQuiet = true;
std::vector<ZuLogLine> g_vLines;

}  // namespace

bool ZuLogCaptureOffer(int nLevel, const char* pText, size_t nLen)
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    if (!g_bCapturing) {
        return false;
    }
    g_vLines.push_back(ZuLogLine{nLevel, std::string(pText, nLen)});
    return g_bQuiet;
}

void ZuLogCaptureBegin()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    g_vLines.clear();
    g_bCapturing = true;
}

void ZuLogCaptureEnd()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    g_bCapturing = false;
}

std::vector<ZuLogLine> ZuLogCaptureLines()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    return g_vLines;
}

void ZuLogCaptureClear()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    g_vLines.clear();
}

void ZuLogCaptureSetQuiet(bool bQuiet)
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    g_bQuiet = bQuiet;
}
