// Internal: the lookups of CModelCall that the listen pass makes for every datagram, defined
// inline so that a read answered by the cursor or the index costs a few instructions instead of
// a call chain. Included by CModelCall.h only; the same rules hold (resource lock held, cursor
// rule). The slow paths (a walk, a pool take) stay out of line in the .cpp files.
#ifndef TOLVANE_MODEL_CMODELCALLINLINE_H
#define TOLVANE_MODEL_CMODELCALLINLINE_H

inline TolvaneDataNode* CModelCall::GetNodeInList(int32_t nIndex)
{
    if (pCursorNode != nullptr && nCursorIndex == nIndex) {
        return pCursorNode;
    }
    return FindNodeInList(nIndex);
}

inline int32_t CModelCall::IsValidIndex(int32_t nIndex)
{
    if (ppListenIndex != nullptr && nIndex >= 0 && nIndex < nListenListSize) {
        nCursorIndex = nIndex;
        pCursorNode = ppListenIndex[nIndex];
        return 1;
    }
    return ValidateIndex(nIndex);
}

inline int32_t CModelCall::GetActive(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->nActive : -1;
}

inline int32_t CModelCall::GetSocketFd(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->nSocket : -1;
}

inline int32_t CModelCall::GetTransSocketFd(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->nTransSocket : -1;
}

inline int32_t CModelCall::GetProtocol(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->nProtocol : -1;
}

inline int32_t CModelCall::GetPort(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->nPort : -1;
}

inline int32_t CModelCall::ResetRetryCnt(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nRetryCnt = 0;
    return 0;
}

// A node built while the loopback-port pool was empty gets its port on demand (TakeTransPort).
inline int32_t CModelCall::GetTransPort(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    return pNode->nTransPort >= 0 ? pNode->nTransPort : TakeTransPort(pNode, nIndex);
}

inline int32_t CModelCall::GetCallId(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    if (pNode == nullptr || pNode->pCallData == nullptr) {
        return -1;
    }
    return pNode->pCallData->nCallId;
}

inline const char* CModelCall::GetAddrRef(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->szAddr : nullptr;
}

inline const struct sockaddr_in* CModelCall::GetTransDest(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr && pNode->nTransDestValid != 0 ? &pNode->stTransDest : nullptr;
}

inline CChannelStats* CModelCall::GetStats(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? &pNode->oStats : nullptr;
}

// The first node from the head whose record holds nCallId. While the list's call ids are all
// different, the cursor's node, when it holds the id, is that node: the handlers ask for the
// call id of the node they have just looked up, so this answers without a walk.
inline CallData* CModelCall::GetCallDataInListByCallId(int32_t nCallId)
{
    if (bCallIdsUnique && pCursorNode != nullptr && pCursorNode->pCallData != nullptr &&
        pCursorNode->pCallData->nCallId == nCallId) {
        return pCursorNode->pCallData;
    }
    return FindCallDataByCallId(nCallId);
}

inline int32_t CModelCall::GetCallStatus(int32_t nCallId)
{
    CallData* pCallData = GetCallDataInListByCallId(nCallId);
    return pCallData != nullptr ? pCallData->nCallStatus : -1;
}

#endif
