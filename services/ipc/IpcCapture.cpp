// Internal to libipc: the test capture declared in ipc_capture.h.
// Locking: g_mtxCapture guards every field below.
#include "ipc_capture.h"

#include <mutex>

#include "IpcCaptureSink.h"

namespace {

std::mutex g_mtxCapture;
bool g_bCapturing = false;
int g_nUnregister = 0;
// Kept after IpcCaptureEnd, so a test can stop the capture first and read the results later.
std::vector<IpcSent> g_vSent;

}  // namespace

void IpcCaptureOffer(int nFrom, int nDest, int nId, int nParam1, int nParam2, const void* pData,
                     int nLen)
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    if (!g_bCapturing) {
        return;
    }
    IpcSent stSent{nFrom, nDest, nId, nParam1, nParam2, {}};
    if (pData != nullptr && nLen > 0) {
        const unsigned char* p = static_cast<const unsigned char*>(pData);
        stSent.vData.assign(p, p + nLen);
    }
    g_vSent.push_back(std::move(stSent));
}

void IpcCaptureNoteUnregister()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    if (g_bCapturing) {
        ++g_nUnregister;
    }
}

void IpcCaptureBegin()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    g_vSent.clear();
    g_nUnregister = 0;
    g_bCapturing = true;
}

void IpcCaptureEnd()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    g_bCapturing = false;
}

std::vector<IpcSent> IpcCaptureSent()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    return g_vSent;
}

void IpcCaptureClear()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    g_vSent.clear();
}

int IpcCaptureUnregisterCount()
{
    std::lock_guard<std::mutex> oLock(g_mtxCapture);
    return g_nUnregister;
}
