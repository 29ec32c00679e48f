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
    return oCurrent.SetActive(nIndex, nActive);
}

int32_t CModelCall::GetLastActive(int32_t nIndex)
{
    return oLast.GetActive(nIndex);
}

int32_t CModelCall::SetLastActive(int32_t nIndex, int32_t nActive)
{
    return oLast.SetActive(nIndex, nActive);
}

int32_t CModelCall::SetSocketFd(int32_t nIndex, int32_t nSocket)
{
    return oCurrent.SetSocketFd(nIndex, nSocket);
}

int32_t CModelCall::GetLastSocketFd(int32_t nIndex)
{
    return oLast.GetSocketFd(nIndex);
}

int32_t CModelCall::SetLastSocketFd(int32_t nIndex, int32_t nSocket)
{
    return oLast.SetSocketFd(nIndex, nSocket);
}

int32_t CModelCall::SetSocketInvalid(int32_t nIndex)
{
    return oCurrent.SetSocketInvalid(nIndex);
}

int32_t CModelCall::SetLastSocketInvalid(int32_t nIndex)
{
    return oLast.SetSocketInvalid(nIndex);
}

int32_t CModelCall::SetTransSocketFd(int32_t nIndex, int32_t nSocket)
{
    return oCurrent.SetTransSocketFd(nIndex, nSocket);
}

int32_t CModelCall::GetLastTransSocketFd(int32_t nIndex)
{
    return oLast.GetTransSocketFd(nIndex);
}

int32_t CModelCall::SetLastTransSocketFd(int32_t nIndex, int32_t nSocket)
{
    return oLast.SetTransSocketFd(nIndex, nSocket);
}

int32_t CModelCall::SetTransSocketInvalid(int32_t nIndex)
{
    return oCurrent.SetTransSocketInvalid(nIndex);
}

int32_t CModelCall::SetLastTransSocketInvalid(int32_t nIndex)
{
    return oLast.SetTransSocketInvalid(nIndex);
}

int32_t CModelCall::SetProtocol(int32_t nIndex, int32_t nProtocol)
{
    return oCurrent.SetProtocol(nIndex, nProtocol);
}

int32_t CModelCall::GetLastProtocol(int32_t nIndex)
{
    return oLast.GetProtocol(nIndex);
}

int32_t CModelCall::SetLastProtocol(int32_t nIndex, int32_t nProtocol)
{
    return oLast.SetProtocol(nIndex, nProtocol);
}

int32_t CModelCall::GetRetryCnt(int32_t nIndex)
{
    TolvaneDataNode* pNode = oCurrent.Node(nIndex);
    return pNode != nullptr ? pNode->nRetryCnt : -1;
}

int32_t CModelCall::SetRetryCnt(int32_t nIndex, int32_t nRetryCnt)
{
    TolvaneDataNode* pNode = oCurrent.Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nRetryCnt = nRetryCnt;
    return 0;
}

int32_t CModelCall::SetPort(int32_t nIndex, int32_t nPort)
{
    return oCurrent.SetPort(nIndex, nPort);
}

int32_t CModelCall::GetLastPort(int32_t nIndex)
{
    return oLast.GetPort(nIndex);
}

int32_t CModelCall::SetLastPort(int32_t nIndex, int32_t nPort)
{
    return oLast.SetPort(nIndex, nPort);
}

int32_t CModelCall::SetTransPort(int32_t nIndex, int32_t nPort)
{
    return oCurrent.SetTransPort(nIndex, nPort);
}

// The stored port: the last list's nodes are never given one from the pool.
int32_t CModelCall::GetLastTransPort(int32_t nIndex)
{
    return oLast.GetTransPort(nIndex);
}

int32_t CModelCall::SetLastTransPort(int32_t nIndex, int32_t nPort)
{
    return oLast.SetTransPort(nIndex, nPort);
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
    return oCurrent.GetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return oCurrent.SetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::GetLastAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    return oLast.GetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetLastAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return oLast.SetAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::GetTransAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    return oCurrent.GetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return oCurrent.SetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::GetLastTransAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    return oLast.GetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

int32_t CModelCall::SetLastTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    return oLast.SetTransAddr(nIndex, pBuf, nSize, TOLVANE_LOG_HERE);
}

const char* CModelCall::GetCtrlAddrRef(int32_t nIndex)
{
    TolvaneDataNode* pNode = oCurrent.Node(nIndex);
    return pNode != nullptr && pNode->nCtrlPort > 0 ? pNode->szCtrlAddr : nullptr;
}

int32_t CModelCall::GetCtrlPort(int32_t nIndex)
{
    TolvaneDataNode* pNode = oCurrent.Node(nIndex);
    return pNode != nullptr && pNode->nCtrlPort > 0 ? pNode->nCtrlPort : -1;
}
