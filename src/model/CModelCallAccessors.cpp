// CModelCall: the per-node accessors. Each finds its node by listen index with the cursor rule,
// in the current list or (names with Last) in the last list. A missing node gives -1 without a
// log line; only the text accessors log, and only for a missing buffer or a size <= 0.
// A write of a current node's listen socket or active flag marks the kept read set for
// rebuilding; a write of a loopback address or port recomputes the node's relay destination.
#include "CModelCall.h"

#include "AddrText.h"
#include "CSrtpSession.h"
#include "IdPools.h"
#include "LogTag.h"
#include "ModelText.h"
#include "NodeTransDest.h"
#include "zulog.h"

namespace {

using IntField = int32_t TolvaneDataNode::*;
using TextField = char (TolvaneDataNode::*)[kAddrTextSize];

// The field is picked by member pointer, so one body serves every int getter here. A stored -1 and
// a missing node look the same to the caller: GetLastSocketFd gives -1 both for a node without a
// socket and for an index that finds no node.
int32_t ReadInt(const TolvaneDataNode* pNode, IntField pField)
{
    return pNode != nullptr ? pNode->*pField : -1;
}

// The value is stored without a range check, so -1 tells the caller only that there was no node.
int32_t WriteInt(TolvaneDataNode* pNode, IntField pField, int32_t nValue)
{
    if (pNode == nullptr) {
        return -1;
    }
    pNode->*pField = nValue;
    return 0;
}

// pBuf and nSize are used unchecked, so callers must pass IsBadBuffer first. When the node is
// missing, pBuf is left untouched.
int32_t ReadText(const TolvaneDataNode* pNode, TextField pField, char* pBuf, int32_t nSize)
{
    if (pNode == nullptr) {
        return -1;
    }
    // The smaller of the two sizes bounds the copy: an nSize of 64 is cut to the field's 32, while
    // an nSize of 16 stays 16.
    ModelCopyText(pBuf, pNode->*pField, ModelBound(nSize, sizeof(pNode->*pField)));
    return 0;
}

int32_t WriteText(TolvaneDataNode* pNode, TextField pField, const char* pBuf, int32_t nSize)
{
    if (pNode == nullptr) {
        return -1;
    }
    // Here the field is the destination, so its own size must limit the copy however large nSize
    // is. TextField accepts only 32-byte arrays, which keeps the sizeof right for each field
    // passed in.
    ModelCopyText(pNode->*pField, pBuf, ModelBound(nSize, sizeof(pNode->*pField)));
    return 0;
}

// pTag and nLine are both filled by TOLVANE_LOG_HERE in the accessor, so the log line points at
// that accessor and not at this helper.
bool IsBadBuffer(const char* pBuf, int32_t nSize, const char* pTag, int32_t nLine)
{
    if (pBuf == nullptr || nSize <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", pTag, nLine);
        return true;
    }
    return false;
}

int32_t WriteTransPort(TolvaneDataNode* pNode, int32_t nPort)
{
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nTransPort = nPort;
    // Must follow the store: GetTransDest hands out the kept destination, which would otherwise
    // still carry the old port.
    RefreshTransDest(pNode);
    return 0;
}

// The descriptor is only forgotten, not closed, so its number must be read before this call if it
// is still needed. The relay socket and the call status stay as they were.
int32_t InvalidateSocket(TolvaneDataNode* pNode)
{
    if (pNode == nullptr) {
        return -1;
    }
    pNode->nActive = 0;
    pNode->nSocket = -1;
    return 0;
}

// A relay socket that goes away ends the call on that channel.
int32_t InvalidateTransSocket(TolvaneDataNode* pNode)
{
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

}  // namespace

// Only the value 1 puts the socket into the set waited on. Another non-zero value keeps it out,
// yet the node is still handled if its descriptor is reported ready.
int32_t CModelCall::SetActive(int32_t nIndex, int32_t nActive)
{
    // Without this, switching off a node on socket 40 would leave bit 8 of word 1 set, and
    // BuildFdSets would go on copying it out.
    stReadSet.bStale = true;
    return WriteInt(GetNodeInList(nIndex), &TolvaneDataNode::nActive, nActive);
}

int32_t CModelCall::GetLastActive(int32_t nIndex)
{
    return ReadInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nActive);
}

int32_t CModelCall::SetLastActive(int32_t nIndex, int32_t nActive)
{
    // The read set is built from the current list alone, so writes to the last list need no stale
    // mark.
    return WriteInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nActive, nActive);
}

int32_t CModelCall::SetSocketFd(int32_t nIndex, int32_t nSocket)
{
    // The descriptor-to-index map is rebuilt along with the set; left as it was, it would still
    // lead from the old descriptor to this node.
    stReadSet.bStale = true;
    return WriteInt(GetNodeInList(nIndex), &TolvaneDataNode::nSocket, nSocket);
}

int32_t CModelCall::GetLastSocketFd(int32_t nIndex)
{
    return ReadInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nSocket);
}

int32_t CModelCall::SetLastSocketFd(int32_t nIndex, int32_t nSocket)
{
    return WriteInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nSocket, nSocket);
}

int32_t CModelCall::SetSocketInvalid(int32_t nIndex)
{
    stReadSet.bStale = true;
    return InvalidateSocket(GetNodeInList(nIndex));
}

int32_t CModelCall::SetLastSocketInvalid(int32_t nIndex)
{
    return InvalidateSocket(GetNodeInLastList(nIndex));
}

// Relay sockets are not part of the read set, so nothing is marked stale.
int32_t CModelCall::SetTransSocketFd(int32_t nIndex, int32_t nSocket)
{
    return WriteInt(GetNodeInList(nIndex), &TolvaneDataNode::nTransSocket, nSocket);
}

int32_t CModelCall::GetLastTransSocketFd(int32_t nIndex)
{
    return ReadInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nTransSocket);
}

int32_t CModelCall::SetLastTransSocketFd(int32_t nIndex, int32_t nSocket)
{
    return WriteInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nTransSocket, nSocket);
}

// Not the same as SetTransSocketFd with -1, which would leave the call status unchanged.
int32_t CModelCall::SetTransSocketInvalid(int32_t nIndex)
{
    return InvalidateTransSocket(GetNodeInList(nIndex));
}

int32_t CModelCall::SetLastTransSocketInvalid(int32_t nIndex)
{
    return InvalidateTransSocket(GetNodeInLastList(nIndex));
}

int32_t CModelCall::SetProtocol(int32_t nIndex, int32_t nProtocol)
{
    return WriteInt(GetNodeInList(nIndex), &TolvaneDataNode::nProtocol, nProtocol);
}

int32_t CModelCall::GetLastProtocol(int32_t nIndex)
{
    return ReadInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nProtocol);
}

int32_t CModelCall::SetLastProtocol(int32_t nIndex, int32_t nProtocol)
{
    return WriteInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nProtocol, nProtocol);
}

int32_t CModelCall::GetRetryCnt(int32_t nIndex)
{
    return ReadInt(GetNodeInList(nIndex), &TolvaneDataNode::nRetryCnt);
}

int32_t CModelCall::SetRetryCnt(int32_t nIndex, int32_t nRetryCnt)
{
    return WriteInt(GetNodeInList(nIndex), &TolvaneDataNode::nRetryCnt, nRetryCnt);
}

// Only the node changes. The record's szUrl and voice port keep the values from creation, so a
// node built on port 5000 and moved to 5002 still reports 5000 in its call data.
int32_t CModelCall::SetPort(int32_t nIndex, int32_t nPort)
{
    return WriteInt(GetNodeInList(nIndex), &TolvaneDataNode::nPort, nPort);
}

int32_t CModelCall::GetLastPort(int32_t nIndex)
{
    return ReadInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nPort);
}

int32_t CModelCall::SetLastPort(int32_t nIndex, int32_t nPort)
{
    return WriteInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nPort, nPort);
}

// A negative port makes the next GetTransPort take one from the pool.
int32_t CModelCall::SetTransPort(int32_t nIndex, int32_t nPort)
{
    return WriteTransPort(GetNodeInList(nIndex), nPort);
}

// Unlike GetTransPort, this never takes a port from the pool; a stored -1 is returned as it is.
int32_t CModelCall::GetLastTransPort(int32_t nIndex)
{
    return ReadInt(GetNodeInLastList(nIndex), &TolvaneDataNode::nTransPort);
}

int32_t CModelCall::SetLastTransPort(int32_t nIndex, int32_t nPort)
{
    return WriteTransPort(GetNodeInLastList(nIndex), nPort);
}

// The record's copy of the port, written at creation, is not updated. The pool may again have
// none (-1).
int32_t CModelCall::TakeTransPort(TolvaneDataNode* pNode, int32_t nIndex)
{
    // Reached from GetTransPort with a node already found and a negative port. If the pool gives
    // -1 again, that is stored and the next read tries once more.
    pNode->nTransPort = GetUnusedTransPort(nIndex);
    RefreshTransDest(pNode);
    return pNode->nTransPort;
}

int32_t CModelCall::GetAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    return ReadText(GetNodeInList(nIndex), &TolvaneDataNode::szAddr, pBuf, nSize);
}

int32_t CModelCall::SetAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    return WriteText(GetNodeInList(nIndex), &TolvaneDataNode::szAddr, pBuf, nSize);
}

int32_t CModelCall::GetLastAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    return ReadText(GetNodeInLastList(nIndex), &TolvaneDataNode::szAddr, pBuf, nSize);
}

int32_t CModelCall::SetLastAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    return WriteText(GetNodeInLastList(nIndex), &TolvaneDataNode::szAddr, pBuf, nSize);
}

int32_t CModelCall::GetTransAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    return ReadText(GetNodeInList(nIndex), &TolvaneDataNode::szTransAddr, pBuf, nSize);
}

// The node is looked up once and kept, since both the write and the refresh need it.
int32_t CModelCall::SetTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    if (WriteText(pNode, &TolvaneDataNode::szTransAddr, pBuf, nSize) != 0) return -1;
    RefreshTransDest(pNode);
    return 0;
}

int32_t CModelCall::GetLastTransAddr(int32_t nIndex, char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    return ReadText(GetNodeInLastList(nIndex), &TolvaneDataNode::szTransAddr, pBuf, nSize);
}

int32_t CModelCall::SetLastTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize)
{
    if (IsBadBuffer(pBuf, nSize, TOLVANE_LOG_HERE)) return -1;
    TolvaneDataNode* pNode = GetNodeInLastList(nIndex);
    // A missing node ends here, so the refresh below always gets a real node.
    if (WriteText(pNode, &TolvaneDataNode::szTransAddr, pBuf, nSize) != 0) return -1;
    RefreshTransDest(pNode);
    return 0;
}

const char* CModelCall::GetCtrlAddrRef(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr && pNode->nCtrlPort > 0 ? pNode->szCtrlAddr : nullptr;
}

int32_t CModelCall::GetCtrlPort(int32_t nIndex)
{
    TolvaneDataNode* pNode = GetNodeInList(nIndex);
    return pNode != nullptr && pNode->nCtrlPort > 0 ? pNode->nCtrlPort : -1;
}
