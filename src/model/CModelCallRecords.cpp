// CModelCall: call records by call id, the copy of a record for a connect report and the
// source-address list of a node.
#include "CModelCall.h"

#include <stdlib.h>

#include "LogTag.h"
#include "ModelText.h"
#include "zulib.h"
#include "zulog.h"

int32_t GetPayloadFromRtp(const void* pData, int32_t nLen)
{
    if (pData == nullptr || nLen < 2) {
        return -1;
    }
    const unsigned char* pByte = static_cast<const unsigned char*>(pData);
    // Any version 2 header: padding, a header extension and contributing sources all come after
    // the fixed second byte, so they do not move the payload type. Senders that mix several
    // sources into one stream (CSRCs) or add extensions are common, and reading nothing for them
    // would have the record claim PCMU for a stream in another codec.
    if ((pByte[0] & 0xC0) != 0x80) {
        return -1;
    }
    // The top bit of the second byte is the marker, not part of the type.
    return pByte[1] & 0x7F;
}

int32_t CModelCall::SetCallStatus(int32_t nCallId, int32_t nStatus)
{
    CallData* pCallData = GetCallDataInListByCallId(nCallId);
    if (pCallData == nullptr) {
        return -1;
    }
    pCallData->nCallStatus = nStatus;
    return 0;
}

int32_t CModelCall::BuildCallData(int32_t nIndex, void* pOut)
{
    if (pOut == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "pCallData in Index %d is not found", TOLVANE_LOG_HERE,
                   nIndex);
        return -1;
    }
    if (pNode->pCallData == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Call Data is empty", TOLVANE_LOG_HERE);
        return -1;
    }
    pNode->pCallData->nCallStatus = CALL_STATUS_INCOMING;
    zu_memcpy(pOut, pNode->pCallData, CALLDATA_SIZE);
    return 0;
}

// The payload type goes into the copy only; the stored record keeps 0 in both words. pOut is
// the caller's byte buffer and need not be aligned, so the words are copied in, not assigned.
int32_t CModelCall::BuildCallDataByRtp(int32_t nIndex, void* pOut, const void* pData, int32_t nLen)
{
    if (pOut == nullptr || pData == nullptr || nLen <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    if (BuildCallData(nIndex, pOut) != 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Build CallData failed", TOLVANE_LOG_HERE);
        return -1;
    }
    int32_t nPayload = GetPayloadFromRtp(pData, nLen);
    if (nPayload < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Build voice params failed", TOLVANE_LOG_HERE);
        return -1;
    }
    unsigned char* pBytes = static_cast<unsigned char*>(pOut);
    zu_memcpy(pBytes + CALLDATA_OFF_PAYLOAD2, &nPayload, sizeof(nPayload));
    zu_memcpy(pBytes + CALLDATA_OFF_PAYLOAD, &nPayload, sizeof(nPayload));
    return 0;
}

// The text is stored bounded by the smaller of nSize and the 32-byte field, and compared the
// same way in IsSrcAddrMatched, so what is found is exactly what was stored.
int32_t CModelCall::SetSrcAddr(int32_t nIndex, const char* pAddr, int32_t nSize, int32_t nPort)
{
    if (pAddr == nullptr || nSize <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    if (IsSrcAddrMatched(nIndex, pAddr, nSize, nPort)) {
        char szAddr[sizeof(SrcAddrNode::szAddr)];
        ModelCopyText(szAddr, pAddr, ModelBound(nSize, sizeof(szAddr)));
        zu_log_warn(TOLVANE_LOG_PREFIX "addr %s is already existed in src-list", TOLVANE_LOG_HERE,
                    szAddr);
        return -1;
    }
    SrcAddrNode* pEntry = static_cast<SrcAddrNode*>(calloc(1, sizeof(SrcAddrNode)));
    if (pEntry == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "No memory for src-list entry", TOLVANE_LOG_HERE);
        return -1;
    }
    ModelCopyText(pEntry->szAddr, pAddr, ModelBound(nSize, sizeof(pEntry->szAddr)));
    SrcAddrNode** ppTail = &pNode->pSrcAddrList;
    while (*ppTail != nullptr) {
        ppTail = &(*ppTail)->pNext;
    }
    *ppTail = pEntry;
    return 0;
}

int32_t CModelCall::IsSrcAddrMatched(int32_t nIndex, const char* pAddr, int32_t nSize,
                                     int32_t /*nPort*/)
{
    if (pAddr == nullptr || nSize <= 0) {
        return 0;
    }
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        return 0;
    }
    char szAddr[sizeof(SrcAddrNode::szAddr)];
    ModelCopyText(szAddr, pAddr, ModelBound(nSize, sizeof(szAddr)));
    for (SrcAddrNode* pEntry = pNode->pSrcAddrList; pEntry != nullptr; pEntry = pEntry->pNext) {
        if (zu_strcmp(pEntry->szAddr, szAddr) == 0) {
            return 1;
        }
    }
    return 0;
}

int32_t CModelCall::ResetSrcAddr(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    CListenList::DelAllSrcAddrList(pNode->pSrcAddrList);
    pNode->pSrcAddrList = nullptr;
    return 0;
}

int32_t CModelCall::SetTalkerAddr(int32_t nIndex, uint32_t nAddr)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) return -1;
    pNode->nTalkerAddr = nAddr;
    return 0;
}

int32_t CModelCall::GetSources(int32_t nIndex, uint32_t* aSources, int32_t nMax)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr || aSources == nullptr) return -1;
    int32_t nCount = pNode->nSourceCount < nMax ? pNode->nSourceCount : nMax;
    for (int32_t i = 0; i < nCount; ++i) aSources[i] = pNode->aSources[i];
    return nCount;
}

int32_t CModelCall::TakeSourcesChanged(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) return -1;
    const int32_t nChanged = pNode->nSourcesChanged;
    pNode->nSourcesChanged = 0;
    return nChanged;
}
