// CModelCall: building a listen node from one configuration entry, and splitting the entry's
// "addr:port" text.
#include "CModelCall.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "AddrText.h"
#include "CSrtpSession.h"
#include "ChannelGuards.h"
#include "IdPools.h"
#include "LogTag.h"
#include "ModelText.h"
#include "NodeTransDest.h"
#include "cfg.h"
#include "zulib.h"
#include "zulog.h"

namespace {

constexpr int32_t kMaxPort = 65535;
// The store's answer for an entry that is not there.
const char kNoEntry[] = "0.0.0.0:-1";

// Decimal value of a text the digit test accepted ("-1", "5000"), saturated to the int range so
// that an overlong port text reads as a large (invalid) port instead of wrapping into a small
// valid one.
int32_t ParsePortText(const char* pText)
{
    long long llValue = strtoll(pText, nullptr, 10);
    if (llValue > INT32_MAX) {
        return INT32_MAX;
    }
    if (llValue < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(llValue);
}

// Entry nIndex's control address (key CFG_ENTRY_CONTROL, "group:port"), when it has one,
// into the node. An unusable text leaves the channel without one, with a warning: its pages
// then end by silence alone.
void ReadControlAddr(int32_t nSection, int32_t nIndex, TolvaneDataNode* pNode)
{
    char szEntry[32];
    zu_memset(szEntry, 0, sizeof(szEntry));
    cfg_get_string(nSection, CFG_ENTRY_KEY(nIndex, CFG_ENTRY_CONTROL), szEntry, sizeof(szEntry),
                   "");
    if (zu_str_isempty(szEntry)) return;
    char szAddr[kAddrTextSize];
    int32_t nPort = -1;
    zu_memset(szAddr, 0, sizeof(szAddr));
    if (GetAddrAndPort(szEntry, sizeof(szEntry), szAddr, sizeof(szAddr), &nPort) != 0 ||
        zu_str_isempty(szAddr) || nPort <= 0 || nPort > kMaxPort) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Index[%d] control address is invalid, ignored",
                    "MallocTolvaneDataNode", __LINE__, nIndex);
        return;
    }
    ModelCopyText(pNode->szCtrlAddr, szAddr, sizeof(pNode->szCtrlAddr));
    pNode->nCtrlPort = nPort;
}

}  // namespace

int32_t GetAddrAndPort(char* pUrl, int32_t nUrlSize, char* pAddr, int32_t nAddrSize, int32_t* pPort)
{
    // The text must end inside its buffer: it is searched and copied as a C string.
    if (pUrl == nullptr || pAddr == nullptr || pPort == nullptr || nUrlSize <= 0 ||
        nAddrSize <= 0 || memchr(pUrl, '\0', static_cast<size_t>(nUrlSize)) == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    char* pColon = zu_strchr(pUrl, ':');
    if (pColon == nullptr) {
        ModelCopyText(pAddr, pUrl, nAddrSize);
        *pPort = 0;
        return 0;
    }
    *pColon = '\0';
    if (zu_str_isempty(pUrl)) {
        zu_log_err(TOLVANE_LOG_PREFIX "URL is NULL", TOLVANE_LOG_HERE);
        return -1;
    }
    ModelCopyText(pAddr, pUrl, nAddrSize);
    const char* pPortText = pColon + 1;
    *pPort =
        (!zu_str_isempty(pPortText) && zu_str_isdigit(pPortText)) ? ParsePortText(pPortText) : 0;
    return 0;
}

// The node owns its record; the caller appends the node to a list, which then owns it. The call
// id is taken before the loopback port so that an entry refused for want of a call id holds no
// port either. A node never carries call id -1: the phone's hang-up with -1 means every call.
TolvaneDataNode* CModelCall::MallocTolvaneDataNode(int32_t nSection, int32_t nIndex)
{
    if (nIndex < 0 || nIndex > CFG_ENTRY_MAX_INDEX) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return nullptr;
    }
    const int32_t nKeyBase = CFG_ENTRY_KEY(nIndex, 0);

    TolvaneDataNode* pNode = static_cast<TolvaneDataNode*>(malloc(sizeof(TolvaneDataNode)));
    if (pNode == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Index[%d] no memory for the node", TOLVANE_LOG_HERE, nIndex);
        return nullptr;
    }
    zu_memset(pNode, 0, sizeof(TolvaneDataNode));
    pNode->pNext = nullptr;
    pNode->nActive = 1;
    pNode->nSocket = -1;
    pNode->nTransSocket = -1;
    pNode->nProtocol = PROTOCOL_MULTICAST;
    pNode->nRetryCnt = 0;
    pNode->nCtrlPort = -1;

    char szEntry[32];
    zu_memset(szEntry, 0, sizeof(szEntry));
    cfg_get_string(nSection, nKeyBase + CFG_ENTRY_CHANNEL, szEntry, sizeof(szEntry), kNoEntry);
    // An entry left empty (or not there: the store answers the default) is no channel and no
    // mistake: a configuration with gaps between its entries writes no line for each gap at
    // every load.
    const bool bEmpty = zu_str_isempty(szEntry) || zu_strcmp(szEntry, kNoEntry) == 0;
    GetAddrAndPort(szEntry, sizeof(szEntry), pNode->szAddr, sizeof(pNode->szAddr), &pNode->nPort);

    if (zu_str_isempty(pNode->szAddr) || pNode->nPort < 0 || pNode->nPort > kMaxPort) {
        if (!bEmpty) {
            zu_log_info(TOLVANE_LOG_PREFIX "Addr %s or port %d is invalid, try next",
                        TOLVANE_LOG_HERE, pNode->szAddr, pNode->nPort);
        }
        free(pNode);
        return nullptr;
    }

    // Before the call id, so that a refused entry holds none.
    if (ReadChannelGuards(nSection, nIndex, pNode) != 0) {
        free(pNode);
        return nullptr;
    }

    int32_t nCallId = GetUnusedCallId(nIndex);
    if (nCallId < 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Index[%d] %s:%d has no call id left, skipped",
                    TOLVANE_LOG_HERE, nIndex, pNode->szAddr, pNode->nPort);
        delete pNode->pSrtp;
        free(pNode);
        return nullptr;
    }

    GetUnusedTransAddr(nIndex, pNode->szTransAddr, sizeof(pNode->szTransAddr));
    pNode->nTransPort = GetUnusedTransPort(nIndex);
    RefreshTransDest(pNode);

    CallData* pCallData = static_cast<CallData*>(malloc(sizeof(CallData)));
    if (pCallData == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Index[%d] no memory for the call data", TOLVANE_LOG_HERE,
                   nIndex);
        delete pNode->pSrtp;
        free(pNode);
        return nullptr;
    }
    zu_memset(pCallData, 0, sizeof(CallData));
    pCallData->nCallId = nCallId;
    pCallData->nCallStatus = CALL_STATUS_IDLE;
    pCallData->nConst2 = kCallDataConstValue;
    pCallData->nPriority = nIndex;
    snprintf(pCallData->szUrl, sizeof(pCallData->szUrl), "%s:%d", pNode->szAddr, pNode->nPort);
    cfg_get_string(nSection, nKeyBase + CFG_ENTRY_LABEL, pCallData->szLabel,
                   sizeof(pCallData->szLabel), "");

    VoiceParams* pVoice = &pCallData->stVoice;
    ModelCopyText(pVoice->szAddr, pNode->szAddr, sizeof(pVoice->szAddr));
    pVoice->nPort = pNode->nPort;
    ModelCopyText(pVoice->szTransAddr, pNode->szTransAddr, sizeof(pVoice->szTransAddr));
    pVoice->nTransPort = pNode->nTransPort;
    pVoice->nConst3 = kVoiceConstValue;

    pNode->pCallData = pCallData;
    ReadControlAddr(nSection, nIndex, pNode);

    zu_log_debug(TOLVANE_LOG_PREFIX "Index[%d] KeyId 0x%X", TOLVANE_LOG_HERE, nIndex,
                 static_cast<unsigned>(nKeyBase + CFG_ENTRY_CHANNEL));
    zu_log_debug(TOLVANE_LOG_PREFIX "Index[%d] Ip %s", TOLVANE_LOG_HERE, nIndex, pNode->szAddr);
    zu_log_debug(TOLVANE_LOG_PREFIX "Index[%d] Port %d", TOLVANE_LOG_HERE, nIndex, pNode->nPort);
    zu_log_debug(TOLVANE_LOG_PREFIX "Index[%d] Priority %d", TOLVANE_LOG_HERE, nIndex,
                 pCallData->nPriority);
    return pNode;
}
