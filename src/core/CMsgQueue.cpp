// Internal: CMsgQueue, see CMsgQueue.h.
#include "CMsgQueue.h"

#include <new>

#include "tolvane/tolvane.h"
#include "zulib.h"

CMsgQueue::~CMsgQueue()
{
    Clear();
}

MsgNode* CMsgQueue::NewNode(int32_t nId, int32_t nParam1, int32_t nParam2, const void* pData,
                            int32_t nLen)
{
    const int32_t nDataLen = DataLen(pData, nLen);
    MsgNode* pNode = new (std::nothrow) MsgNode();
    if (pNode == nullptr) return nullptr;
    pNode->nId = nId;
    pNode->nParam1 = nParam1;
    pNode->nParam2 = nParam2;
    pNode->pData = nullptr;
    pNode->nLen = 0;
    pNode->pNext = nullptr;
    if (nDataLen > 0) {
        pNode->pData = new (std::nothrow) unsigned char[nDataLen];
        if (pNode->pData == nullptr) {
            delete pNode;
            return nullptr;
        }
        zu_memcpy(pNode->pData, pData, nDataLen);
        pNode->nLen = nDataLen;
    }
    return pNode;
}

void CMsgQueue::FreeNode(MsgNode* pNode)
{
    delete[] pNode->pData;
    delete pNode;
}

// A storm of change records (a network service that flaps, or a local peer that floods) would
// otherwise cost one whole reload or refresh per record. Only the two sections whose handlers
// read everything afresh fold; the message being handled is off the queue already, so a record
// that comes during its handling is queued and handled after it.
bool CMsgQueue::IsFoldedIntoQueued(int32_t nId, int32_t nParam1) const
{
    if (nId != MSG_CONFIG_CHANGED ||
        (nParam1 != CFG_SECTION_MULTICAST && nParam1 != CFG_SECTION_NETWORK)) {
        return false;
    }
    for (const MsgNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        if (pNode->nId == nId && pNode->nParam1 == nParam1) return true;
    }
    return false;
}

void CMsgQueue::Append(MsgNode* pNode)
{
    pNode->pNext = nullptr;
    if (m_pHead == nullptr) {
        m_pHead = pNode;
    } else {
        MsgNode* pTail = m_pHead;
        while (pTail->pNext != nullptr) pTail = pTail->pNext;
        pTail->pNext = pNode;
    }
    m_nMsgs++;
    m_nBytes += pNode->nLen;
}

MsgNode* CMsgQueue::TakeHead()
{
    MsgNode* pNode = m_pHead;
    if (pNode == nullptr) return nullptr;
    m_pHead = pNode->pNext;
    pNode->pNext = nullptr;
    m_nMsgs--;
    m_nBytes -= pNode->nLen;
    return pNode;
}

void CMsgQueue::Clear()
{
    MsgNode* pNode = m_pHead;
    while (pNode != nullptr) {
        MsgNode* pNext = pNode->pNext;
        FreeNode(pNode);
        pNode = pNext;
    }
    m_pHead = nullptr;
    m_nMsgs = 0;
    m_nBytes = 0;
}
