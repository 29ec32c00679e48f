// Test support: see CoreTestUtil.h.
#include "CoreTestUtil.h"

#include <dirent.h>

#include "CModelCall.h"
#include "CTolvaneHandle.h"
#include "LogLines.h"
#include "cfg_store.h"
#include "tolvane/tolvane.h"

// Finds and counts captured log lines and puts the configuration and the channel list into known
// states. The line helpers split a line into tag and body with SplitLogLine. IsTagged then wants
// both to be equal, except that a body ending in '*' matches every line that begins with the text
// before it. The channel helpers reach the shared CModelCall through WithModel, which holds the
// handle's lock meanwhile.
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

// Returns an index into vLines, or -1. To check the order of two lines, pass the first hit plus
// one as nFrom; it must not be negative.
int FindLine(const std::vector<ZuLogLine>& vLines, int nLevel, const char* pTag,
             const std::string& strBody, int nFrom)
{
    for (int i = nFrom; i < static_cast<int>(vLines.size()); ++i) {
        if (vLines[i].nLevel == nLevel && IsTagged(vLines[i].strText, pTag, strBody)) return i;
    }
    return -1;
}

// Reads the capture anew on each call, which lets WaitForLines poll it.
int CountLines(int nLevel, const char* pTag, const std::string& strBody)
{
    int nCount = 0;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (l.nLevel == nLevel && IsTagged(l.strText, pTag, strBody)) ++nCount;
    }
    return nCount;
}

// Ignores the tag and compares the whole body; a trailing '*' has no special meaning here.
int CountBodies(int nLevel, const std::string& strBody)
{
    int nCount = 0;
    std::string strLineBody;
    for (const ZuLogLine& l : ZuLogCaptureLines()) {
        if (l.nLevel == nLevel && SplitLogLine(l.strText, nullptr, &strLineBody) &&
            strLineBody == strBody) {
            ++nCount;
        }
    }
    return nCount;
}

int FindBody(const std::vector<ZuLogLine>& vLines, int nLevel, const std::string& strBody)
{
    std::string strLineBody;
    for (int i = 0; i < static_cast<int>(vLines.size()); ++i) {
        if (vLines[i].nLevel == nLevel && SplitLogLine(vLines[i].strText, nullptr, &strLineBody) &&
            strLineBody == strBody) {
            return i;
        }
    }
    return -1;
}

// True means at least nCount lines, not exactly that many, and lines captured before the call
// count too.
bool WaitForLines(int nLevel, const char* pTag, const std::string& strBody, int nCount,
                  int nTimeoutMs)
{
    return WaitUntil([&] { return CountLines(nLevel, pTag, strBody) >= nCount; }, nTimeoutMs);
}

void SetNetwork(int nUp, const char* pAddr)
{
    cfg_set_int(29, 5, nUp);
    // A null address removes the entry instead of storing an empty string.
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

// Linux lists each thread of the process as a directory entry here, so the caller itself is
// counted. The entries "." and ".." are skipped, and -1 tells that the directory could not be
// opened.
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

// Fence compares this text with the logged line exactly and DispatchTrail parses the same wording,
// so the three must change together.
std::string UnknownIdBody(int nId)
{
    return "Unknown msg id " + std::to_string(nId);
}

std::string HangupSeenBody(int nCallId, int nStatus)
{
    return std::to_string(nCallId) + " nCurCallStatus = " + std::to_string(nStatus);
}

std::string HangupDoneBody(int nCallId)
{
    return std::to_string(nCallId) + " SetCallStatus Finished";
}

const char* const kEmptyReloadBody = "LastList or List is NULL, do nothing";

namespace {

// The lock is held for the whole of fn, so a group of model calls in one fn is not split. A null
// handle means no locking, for tests without one. The unlock is a plain call after fn, so fn must
// return normally.
template <typename F>
void WithModel(CTolvaneHandle* pHandle, F fn)
{
    if (pHandle != nullptr) pHandle->ResLock();
    fn(CModelCall::GetInstance());
    if (pHandle != nullptr) pHandle->ResUnlock();
}

}  // namespace

std::vector<int32_t> LoadChannels(CTolvaneHandle* pHandle, int nChannels)
{
    for (int i = 0; i < nChannels; ++i) {
        std::string strEntry = "239.10.1." + std::to_string(i + 1) + ":5004";
        cfg_set_string(CFG_SECTION_MULTICAST, 16 * i + 17, strEntry.c_str());
        cfg_set_string(CFG_SECTION_MULTICAST, 16 * i + 16, ("Zone " + std::to_string(i)).c_str());
    }
    cfg_set_multicast_listen_num(nChannels);
    std::vector<int32_t> vCallIds;
    WithModel(pHandle, [&](CModelCall* pModel) {
        pModel->LoadConfig();
        pModel->DestoryLastListenList();
        // Stops at the first index the model does not accept, so the size of the result is the
        // number of channels it really took.
        for (int i = 0; pModel->IsValidIndex(i) == 1; ++i) vCallIds.push_back(pModel->GetCallId(i));
    });
    // The settings are needed only while LoadConfig runs. Removing them keeps this test's channels
    // from turning up in a later load.
    for (int i = 0; i < nChannels; ++i) {
        cfg_unset(CFG_SECTION_MULTICAST, 16 * i + 17);
        cfg_unset(CFG_SECTION_MULTICAST, 16 * i + 16);
    }
    cfg_set_multicast_listen_num(-1);
    return vCallIds;
}

ChannelState ChannelAt(CTolvaneHandle* pHandle, int nIndex)
{
    ChannelState s;
    WithModel(pHandle, [&](CModelCall* pModel) { s = ReadChannelState(pModel, nIndex); });
    return s;
}

void SetChannel(CTolvaneHandle* pHandle, int nIndex, int32_t nStatus, int32_t nRetryCnt)
{
    // The status is set by call id but the retry count by index, hence the lookup. Both happen
    // under one lock.
    WithModel(pHandle, [&](CModelCall* pModel) {
        pModel->SetCallStatus(pModel->GetCallId(nIndex), nStatus);
        pModel->SetRetryCnt(nIndex, nRetryCnt);
    });
}

int ListLength(CTolvaneHandle* pHandle)
{
    int n = 0;
    WithModel(pHandle, [&](CModelCall* pModel) { n = pModel->GetListenDataListSize(); });
    return n;
}

// Looks up the two call statuses that belong to a command, such as TALKING and HOLD for
// MSG_HOLD_CALL. An id outside the table comes back with -1 for both.
CommandEffect EffectOf(int32_t nId)
{
    const CommandEffect aEffects[] = {
        {MSG_READ_CALL, CALL_STATUS_INCOMING, CALL_STATUS_TALKING},
        {MSG_HOLD_CALL, CALL_STATUS_TALKING, CALL_STATUS_HOLD},
        {MSG_RESUME_CALL, CALL_STATUS_HOLD, CALL_STATUS_TALKING},
        {MSG_HANGUP_CALL, CALL_STATUS_TALKING, CALL_STATUS_FINISHED},
    };
    for (const CommandEffect& e : aEffects) {
        if (e.nId == nId) return e;
    }
    return {nId, -1, -1};
}
