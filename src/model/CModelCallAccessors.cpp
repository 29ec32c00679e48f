// CModelCall: the per-node accessors that are not inline (CModelCallInline.h). Those of the
// fields both lists have are one-line forwards: the plain names to the current list, the names
// with Last to the last list, both answered by CListenList with the same rules. The fields only
// the current list is asked for (retry count, control address) are read here from its node.
#include "CModelCall.h"

#include "IdPools.h"
#include "LogTag.h"
#include "NodeTransDest.h"

int32_t CModelCall::SetActive(int32_t nIndex, int32_t nActive)
{
    return m_oCurrent.SetActive(nIndex, nActive);
}

int32_t CModelCall::GetLastActive(int32_t nIndex)
{
    return m_oLast.GetActive(nIndex);
}

int32_t CModelCall::SetLastActive(int32_t nIndex, int32_t nActive)
{
    return m_oLast.SetActive(nIndex, nActive);
}

int32_t CModelCall::SetSocketFd(int32_t nIndex, int32_t nSocket)
{
    return m_oCurrent.SetSocketFd(nIndex, nSocket);
}

int32_t CModelCall::GetLastSocketFd(int32_t nIndex)
{
    return m_oLast.GetSocketFd(nIndex);
}

int32_t CModelCall::SetLastSocketFd(int32_t nIndex, int32_t nSocket)
{
    return m_oLast.SetSocketFd(nIndex, nSocket);
}

int32_t CModelCall::SetSocketInvalid(int32_t nIndex)
{
    return m_oCurrent.SetSocketInvalid(nIndex);
}

int32_t CModelCall::SetLastSocketInvalid(int32_t nIndex)
{
    return m_oLast.SetSocketInvalid(nIndex);
}

int32_t CModelCall::SetTransSocketFd(int32_t nIndex, int32_t nSocket)
{
    return m_oCurrent.SetTransSocketFd(nIndex, nSocket);
}

int32_t CModelCall::GetLastTransSocketFd(int32_t nIndex)
{
    return m_oLast.GetTransSocketFd(nIndex);
}

int32_t CModelCall::SetLastTransSocketFd(int32_t nIndex, int32_t nSocket)
{
    return m_oLast.SetTransSocketFd(nIndex, nSocket);
}

int32_t CModelCall::SetTransSocketInvalid(int32_t nIndex)
{
    return m_oCurrent.SetTransSocketInvalid(nIndex);
}

int32_t CModelCall::SetLastTransSocketInvalid(int32_t nIndex)
{
    return m_oLast.SetTransSocketInvalid(nIndex);
}

int32_t CModelCall::SetProtocol(int32_t nIndex, int32_t nProtocol)
{
    return m_oCurrent.SetProtocol(nIndex, nProtocol);
}

int32_t CModelCall::GetLastProtocol(int32_t nIndex)
{
    return m_oLast.GetProtocol(nIndex);
}

int32_t CModelCall::SetLastProtocol(int32_t nIndex, int32_t nProtocol)
{
    return m_oLast.SetProtocol(nIndex, nProtocol);
}

int32_t CModelCall::GetRetryCnt(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    return pNode != nullptr ? pNode->nRetryCnt : -1;
}

int32_t CModelCall::SetRetryCnt(int32_t nIndex, int32_t nRetryCnt)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nRetryCnt = nRetryCnt;
    return 0;
}

int32_t CModelCall::SetPort(int32_t nIndex, int32_t nPort)
{
    return m_oCurrent.SetPort(nIndex, nPort);
}

int32_t CModelCall::GetLastPort(int32_t nIndex)
{
    return m_oLast.GetPort(nIndex);
}

int32_t CModelCall::SetLastPort(int32_t nIndex, int32_t nPort)
{
    return m_oLast.SetPort(nIndex, nPort);
}

int32_t CModelCall::SetTransPort(int32_t nIndex, int32_t nPort)
{
    return m_oCurrent.SetTransPort(nIndex, nPort);
}

// The stored port: the last list's nodes are never given one from the pool.
int32_t CModelCall::GetLastTransPort(int32_t nIndex)
{
    return m_oLast.GetTransPort(nIndex);
}

int32_t CModelCall::SetLastTransPort(int32_t nIndex, int32_t nPort)
{
    return m_oLast.SetTransPort(nIndex, nPort);
}

// The record's copy of the port, written at creation, is not updated. The pool may again have
// none (-1).
int32_t CModelCall::TakeTransPort(TolvaneDataNode* pNode, int32_t nIndex)
{
    pNode->nTransPort = GetUnusedTransPort(nIndex);
    RefreshTransDest(pNode);
    return pNode->nTransPort;
}

// The text accessors pass their own tag on: a bad buffer is logged as theirs.
int32_t CModelCall::GetAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    return m_oCurrent.GetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return m_oCurrent.SetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::GetLastAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    return m_oLast.GetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetLastAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return m_oLast.SetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::GetTransAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    return m_oCurrent.GetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return m_oCurrent.SetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::GetLastTransAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    return m_oLast.GetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetLastTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return m_oLast.SetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

const char* CModelCall::GetCtrlAddrRef(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    return pNode != nullptr && pNode->nCtrlPort > 0 ? pNode->szCtrlAddr : nullptr;
}

int32_t CModelCall::GetCtrlPort(int32_t nIndex)
{
    TolvaneDataNode* pNode = m_oCurrent.Node(nIndex);
    return pNode != nullptr && pNode->nCtrlPort > 0 ? pNode->nCtrlPort : -1;
}
