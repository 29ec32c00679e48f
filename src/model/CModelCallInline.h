// Internal: the lookups of CModelCall that the listen pass makes for every datagram, defined
// inline so that a read answered by the cursor or the index costs a few instructions instead of
// a call chain. Included by CModelCall.h only; the same rules hold (resource lock held, cursor
// rule). The slow paths (a walk, a pool take) stay out of line in the .cpp files.
#ifndef TOLVANE_MODEL_CMODELCALLINLINE_H
#define TOLVANE_MODEL_CMODELCALLINLINE_H

// The cursor invariant makes the index alone enough: a cursor naming nIndex holds its node, and
// the reset cursor (-1, NULL) answers -1 with NULL, as a lookup would.
inline TolvaneDataNode* CModelCall::GetNodeInList(int32_t nIndex)
{
    if (__builtin_expect(nCursorIndex == nIndex, 1)) {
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

inline CSrtpSession* CModelCall::GetSrtp(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->pSrtp : nullptr;
}

inline uint32_t CModelCall::GetTalkerAddr(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? pNode->nTalkerAddr : 0;
}

inline CChannelStats* CModelCall::GetStats(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr ? &pNode->oStats : nullptr;
}

inline void CModelCall::ReadListenChannel(int32_t nIndex, ListenChannel* pOut)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    if (__builtin_expect(pNode == nullptr, 0)) {
        *pOut = ListenChannel{-1, -1, -1,      -1,      nullptr, -1, nullptr,
                              -1, -1, nullptr, nullptr, nullptr, 0};
        return;
    }
    pOut->nSocket = pNode->nSocket;
    pOut->nTransSocket = pNode->nTransSocket;
    pOut->nProtocol = pNode->nProtocol;
    pOut->nPort = pNode->nPort;
    pOut->pAddr = pNode->szAddr;
    pOut->nTransPort = __builtin_expect(pNode->nTransPort >= 0, 1) ? pNode->nTransPort
                                                                   : TakeTransPort(pNode, nIndex);
    pOut->pTransDest = pNode->nTransDestValid != 0 ? &pNode->stTransDest : nullptr;
    CallData* pCallData = pNode->pCallData;
    pOut->nCallId = pCallData != nullptr ? pCallData->nCallId : -1;
    // GetCallStatus's answer: with unique call ids the node's own record is the first that holds
    // its id; else the walk decides, as it does there.
    if (!bCallIdsUnique || pCallData == nullptr) pCallData = FindCallDataByCallId(pOut->nCallId);
    pOut->nCallStatus = pCallData != nullptr ? pCallData->nCallStatus : -1;
    pOut->pStats = &pNode->oStats;
    pOut->pNode = pNode;
    pOut->pSrtp = pNode->pSrtp;
    pOut->nTalkerAddr = pNode->nTalkerAddr;
}

inline int32_t CModelCall::ResetRetryCnt(const ListenChannel& stChannel)
{
    if (stChannel.pNode == nullptr) {
        return -1;
    }
    stChannel.pNode->nRetryCnt = 0;
    return 0;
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
