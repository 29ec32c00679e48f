// Internal: the lookups of CModelCall that the listen pass makes for every datagram, defined
// inline so that a read answered by the cursor or the index costs a few instructions instead of
// a call chain. Included by CModelCall.h only; the same rules hold (resource lock held, cursor
// rule). Most forward to the current list's inline lookups (CListenList.h); the slow paths (a
// walk, a pool take, a rebuild of the read set) stay out of line in the .cpp files.
#ifndef TOLVANE_MODEL_CMODELCALLINLINE_H
#define TOLVANE_MODEL_CMODELCALLINLINE_H

inline int32_t CModelCall::IsValidIndex(int32_t nIndex)
{
    return m_oCurrent.IsValidIndex(nIndex);
}

inline int32_t CModelCall::GetActive(int32_t nIndex)
{
    return m_oCurrent.GetActive(nIndex);
}

inline int32_t CModelCall::GetSocketFd(int32_t nIndex)
{
    return m_oCurrent.GetSocketFd(nIndex);
}

inline int32_t CModelCall::GetTransSocketFd(int32_t nIndex)
{
    return m_oCurrent.GetTransSocketFd(nIndex);
}

inline int32_t CModelCall::GetProtocol(int32_t nIndex)
{
    return m_oCurrent.GetProtocol(nIndex);
}

inline int32_t CModelCall::GetPort(int32_t nIndex)
{
    return m_oCurrent.GetPort(nIndex);
}

inline int32_t CModelCall::ResetRetryCnt(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nRetryCnt = 0;
    return 0;
}

// A node built while the loopback-port pool was empty gets its port on demand (TakeTransPort).
inline int32_t CModelCall::GetTransPort(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    return pNode->nTransPort >= 0 ? pNode->nTransPort : TakeTransPort(pNode, nIndex);
}

inline int32_t CModelCall::GetCallId(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr || pNode->pCallData == nullptr) {
        return -1;
    }
    return pNode->pCallData->nCallId;
}

inline const char* CModelCall::GetAddrRef(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    return pNode != nullptr ? pNode->szAddr : nullptr;
}

inline const struct sockaddr_in* CModelCall::GetTransDest(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    return pNode != nullptr && pNode->nTransDestValid != 0 ? &pNode->stTransDest : nullptr;
}

inline uint32_t CModelCall::GetTalkerAddr(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    return pNode != nullptr ? pNode->nTalkerAddr : 0;
}

inline CChannelStats* CModelCall::GetStats(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    return pNode != nullptr ? &pNode->oStats : nullptr;
}

inline void CModelCall::ReadListenChannel(int32_t nIndex, ListenChannel* pOut)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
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
    if (!m_oCurrent.CallIdsUnique() || pCallData == nullptr) {
        pCallData = m_oCurrent.WalkCallData(pOut->nCallId);
    }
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

// The first node from the head whose record holds nCallId (CListenList::FindCallData).
inline CallData* CModelCall::GetCallDataInListByCallId(int32_t nCallId)
{
    return m_oCurrent.FindCallData(nCallId);
}

inline int32_t CModelCall::GetCallStatus(int32_t nCallId)
{
    CallData* pCallData = GetCallDataInListByCallId(nCallId);
    return pCallData != nullptr ? pCallData->nCallStatus : -1;
}

// A bad parameter gives no indices, and (unlike BuildFdSets) no log line.
inline int32_t CModelCall::GetReadyIndexes(const void* pReadSet, int32_t* pIndexes, int32_t nMax)
{
    if (pReadSet == nullptr || pIndexes == nullptr || nMax <= 0) {
        return 0;
    }
    return m_oCurrent.ReadyIndexes(pReadSet, pIndexes, nMax);
}

#endif
