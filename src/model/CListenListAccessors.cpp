// CListenList: the per-node setters and text accessors both lists share. Each finds its node
// with the cursor rule; a missing node gives -1 without a log line; only the text accessors log,
// and only for a missing buffer or a size <= 0. A write of a loopback address or port
// recomputes the node's relay destination.
#include "CListenList.h"

#include "AddrText.h"
#include "CSrtpSession.h"
#include "LogTag.h"
#include "ModelText.h"
#include "NodeTransDest.h"
#include "zulog.h"

namespace {

using IntField = int32_t TolvaneDataNode::*;
using TextField = char (TolvaneDataNode::*)[kAddrTextSize];

int32_t WriteInt(TolvaneDataNode* pNode, IntField pField, int32_t nValue)
{
    if (pNode == nullptr) {
        return -1;
    }
    pNode->*pField = nValue;
    return 0;
}

// A missing buffer is logged under the caller's tag and line (pTag, nLine), before any lookup.
bool IsBadBuffer(const char* pBuf, int32_t nSize, const char* pTag, int32_t nLine)
{
    if (pBuf == nullptr || nSize <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", pTag, nLine);
        return true;
    }
    return false;
}

int32_t ReadText(const TolvaneDataNode* pNode, TextField pField, char* pBuf, int32_t nSize,
                 const char* pTag, int32_t nLine)
{
    if (IsBadBuffer(pBuf, nSize, pTag, nLine) || pNode == nullptr) {
        return -1;
    }
    ModelCopyText(pBuf, pNode->*pField, ModelBound(nSize, sizeof(pNode->*pField)));
    return 0;
}

int32_t WriteText(TolvaneDataNode* pNode, TextField pField, const char* pBuf, int32_t nSize,
                  const char* pTag, int32_t nLine)
{
    if (IsBadBuffer(pBuf, nSize, pTag, nLine) || pNode == nullptr) {
        return -1;
    }
    ModelCopyText(pNode->*pField, pBuf, ModelBound(nSize, sizeof(pNode->*pField)));
    return 0;
}

}  // namespace

int32_t CListenList::SetActive(int32_t nIndex, int32_t nActive)
{
    m_oReadSet.MarkStale();
    return WriteInt(Node(nIndex), &TolvaneDataNode::nActive, nActive);
}

int32_t CListenList::SetSocketFd(int32_t nIndex, int32_t nSocket)
{
    m_oReadSet.MarkStale();
    return WriteInt(Node(nIndex), &TolvaneDataNode::nSocket, nSocket);
}

int32_t CListenList::SetSocketInvalid(int32_t nIndex)
{
    m_oReadSet.MarkStale();
    TolvaneDataNode* pNode = Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nActive = 0;
    pNode->nSocket = -1;
    return 0;
}

int32_t CListenList::SetTransSocketFd(int32_t nIndex, int32_t nSocket)
{
    return WriteInt(Node(nIndex), &TolvaneDataNode::nTransSocket, nSocket);
}

// A relay socket that goes away ends the call on that channel.
int32_t CListenList::SetTransSocketInvalid(int32_t nIndex)
{
    TolvaneDataNode* pNode = Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nTransSocket = -1;
    // The call's SRTP streams go with it: a sender that restarts with the same SSRC would
    // otherwise fail every datagram against the old replay window.
    pNode->nTalkerAddr = 0;
    if (pNode->pSrtp != nullptr) pNode->pSrtp->Reset();
    if (pNode->pCallData != nullptr) {
        pNode->pCallData->nCallStatus = CALL_STATUS_IDLE;
    }
    return 0;
}

int32_t CListenList::SetProtocol(int32_t nIndex, int32_t nProtocol)
{
    return WriteInt(Node(nIndex), &TolvaneDataNode::nProtocol, nProtocol);
}

int32_t CListenList::SetPort(int32_t nIndex, int32_t nPort)
{
    return WriteInt(Node(nIndex), &TolvaneDataNode::nPort, nPort);
}

int32_t CListenList::SetTransPort(int32_t nIndex, int32_t nPort)
{
    TolvaneDataNode* pNode = Node(nIndex);
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nTransPort = nPort;
    RefreshTransDest(pNode);
    return 0;
}

int32_t CListenList::GetAddr(int32_t nIndex, char* pBuf, int32_t nSize, const char* pTag,
                             int32_t nLine) const
{
    return ReadText(Node(nIndex), &TolvaneDataNode::szAddr, pBuf, nSize, pTag, nLine);
}

int32_t CListenList::SetAddr(int32_t nIndex, const char* pBuf, int32_t nSize, const char* pTag,
                             int32_t nLine)
{
    return WriteText(Node(nIndex), &TolvaneDataNode::szAddr, pBuf, nSize, pTag, nLine);
}

int32_t CListenList::GetTransAddr(int32_t nIndex, char* pBuf, int32_t nSize, const char* pTag,
                                  int32_t nLine) const
{
    return ReadText(Node(nIndex), &TolvaneDataNode::szTransAddr, pBuf, nSize, pTag, nLine);
}

int32_t CListenList::SetTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize, const char* pTag,
                                  int32_t nLine)
{
    TolvaneDataNode* pNode = Node(nIndex);
    if (WriteText(pNode, &TolvaneDataNode::szTransAddr, pBuf, nSize, pTag, nLine) != 0) return -1;
    RefreshTransDest(pNode);
    return 0;
}
