// Internal: CMsgQueue, the message queue that CTolvaneHandle owns: a singly linked list of
// MsgNode records, appended at the tail and taken from the head, so that messages leave in the
// order they came.
//
// Locking: the queue has no lock of its own. Every member but NewNode and FreeNode is called with
// the handle's message lock held (the handle's queue member is guarded by it, which the
// thread-safety analysis checks); NewNode and FreeNode touch no queue and run outside the lock,
// so that producers hold it only for the walk to the tail.
//
// Invariants: the queue owns every node on it and each node's data; the count and the byte total
// are those of the nodes on the list (a node's nLen is 0 when it has no data). The bound
// (IsFull) is the caller's to apply: Append never refuses.
#ifndef TOLVANE_CORE_CMSGQUEUE_H
#define TOLVANE_CORE_CMSGQUEUE_H

#include <stdint.h>

#include "MsgNode.h"

class CMsgQueue {
public:
    // The bound for what comes in through the IPC boundary: no more records while kMaxMsgs are
    // waiting, or while the data waiting would pass kMaxBytes with the new record's.
    static constexpr int32_t kMaxMsgs = 256;
    static constexpr int64_t kMaxBytes = 1024 * 1024;

    CMsgQueue() = default;
    // Frees what is still queued.
    ~CMsgQueue();

    // The bytes of data a message keeps: nLen when pData is non-NULL and nLen >= 1, else 0.
    static int32_t DataLen(const void* pData, int32_t nLen)
    {
        return pData != nullptr && nLen >= 1 ? nLen : 0;
    }
    // A node for the message with a copy of the caller's data (DataLen bytes), not yet queued; NULL
    // when the node or the copy could not be allocated (nothing is kept: a message without its data
    // would be another message). The caller's buffer is not referenced afterwards.
    static MsgNode* NewNode(int32_t nId, int32_t nParam1, int32_t nParam2, const void* pData,
                            int32_t nLen);
    // Frees a node that is on no queue (one NewNode made, or one TakeHead gave out), data too.
    static void FreeNode(MsgNode* pNode);

    // True when nLen more bytes of data, in one more record, would pass the bound.
    bool IsFull(int32_t nLen) const { return m_nMsgs >= kMaxMsgs || m_nBytes + nLen > kMaxBytes; }
    // True when the message is a configuration change of section CFG_SECTION_MULTICAST or
    // CFG_SECTION_NETWORK and one of the same section is queued: the queued one serves both,
    // since a reload or refresh reads the store when it runs.
    bool IsFoldedIntoQueued(int32_t nId, int32_t nParam1) const;
    // Appends pNode (non-NULL, on no queue) at the tail and takes ownership of it.
    void Append(MsgNode* pNode);
    // Unlinks the head node and hands it, with its data, to the caller (FreeNode); NULL when
    // the queue is empty.
    MsgNode* TakeHead();
    // Frees every queued node and its data. The queue is empty afterwards.
    void Clear();
    bool IsEmpty() const { return m_pHead == nullptr; }

private:
    CMsgQueue(const CMsgQueue&) = delete;
    CMsgQueue& operator=(const CMsgQueue&) = delete;

    MsgNode* m_pHead = nullptr;  // NULL when empty
    int32_t m_nMsgs = 0;         // nodes on the list
    int64_t m_nBytes = 0;        // data bytes of those nodes
};

#endif
