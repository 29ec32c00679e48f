// Internal: one listen list of the model: its nodes, their index by listen index, its cursor and
// its kept read set. The model holds two, the current list and the last (previous) one, and a
// reload moves the current list's nodes into the last list.
//
// Not thread-safe on its own: every member is called with CTolvaneHandle's resource lock held,
// as for the whole model (CModelCall.h); the cursor is shared state moved by IsValidIndex.
//
// Invariants:
// - The cursor is (-1, NULL) or (index, the node at that index of this list).
// - The index, when the list has one, names the nodes in list order (entry i is the node of
//   listen index i) and has Size() entries; without one (no memory when it was built) lookups
//   walk from the cursor or the head: same answers, slower. Both change only where the cursor
//   is reset (Adopt, TakeFrom, Destroy).
// - CallIdsUnique() is true when no two nodes carry the same call id; call ids never change once
//   a node is built, so it holds until the nodes change.
// - The read set describes the nodes as they were when it was last built: every member that can
//   change a node's listen socket or active flag, or the nodes themselves, marks it stale.
// Ownership: the list owns its nodes and everything hanging from them (TolvaneDataNode.h). It
// never closes a socket a node names: the paging handlers open and close them.
#ifndef TOLVANE_MODEL_CLISTENLIST_H
#define TOLVANE_MODEL_CLISTENLIST_H

#include <stdint.h>

#include "CListenReadSet.h"
#include "TolvaneDataNode.h"

class CListenList {
public:
    // Empty: no nodes, no index, the cursor reset, the read set stale.
    CListenList();
    // Frees the nodes as Destroy does (their figures are dropped).
    ~CListenList();

    // ---- the nodes ----
    // Takes over the chain of nNodes nodes from pNodes (linked by pNext, NULL-terminated; NULL
    // and 0 for none) and builds its index and call-id flag; the cursor is reset, the read set
    // marked stale. REQUIRES: the list is empty (Size() == 0).
    void Adopt(TolvaneDataNode* pNodes, int32_t nNodes);
    // Takes pOther's nodes, index and call-id flag, leaving pOther empty; both cursors are reset,
    // both read sets marked stale. REQUIRES: this list is empty, pOther not NULL nor this list.
    void TakeFrom(CListenList* pOther);
    // Frees every node with its record, SRTP session and source-address list, adding each
    // node's figures to *pRetired first (NULL: they are dropped); closes no socket. The list is
    // empty afterwards, its cursor reset and its read set marked stale.
    void Destroy(TolvaneStatusCounters* pRetired);
    // The reload's carry-over into this (the new current) list from pLast: for each node of
    // pLast with a listen socket, in list order, the first node here with the same key (active
    // flag, protocol, port, address ignoring case) and no listen socket yet takes over its
    // listen socket, call status, source-address list and figures, and is flagged when its
    // source filter differs; pLast's node is left with none of them and CALL_STATUS_IDLE.
    // Relay sockets, call ids, loopback ports and retry counts stay with their nodes. Returns
    // how many nodes were carried over. REQUIRES: pLast not NULL nor this list.
    int32_t CarryOverFrom(CListenList* pLast);
    // Frees a source-address list (NULL: nothing).
    static void DelAllSrcAddrList(SrcAddrNode* pSrcHead);

    int32_t Size() const { return m_nSize; }
    // The first node, NULL when empty: for the walks that visit every node in list order
    // without moving the cursor.
    TolvaneDataNode* Head() const { return m_pHead; }

    // ---- lookups by listen index ----
    // 1 when the list has a node at nIndex, and the cursor is moved there; 0 (cursor reset)
    // otherwise, also for a negative index.
    int32_t IsValidIndex(int32_t nIndex)
    {
        if (m_ppIndex != nullptr && nIndex >= 0 && nIndex < m_nSize) {
            m_nCursorIndex = nIndex;
            m_pCursorNode = m_ppIndex[nIndex];
            return 1;
        }
        return ValidateIndex(nIndex);
    }
    // The node at nIndex, NULL when there is none; answered from the cursor when it names
    // nIndex, which the cursor invariant makes enough (the reset cursor answers NULL for -1, as a
    // lookup would). Does not move the cursor: handlers validate an index (which does) first.
    TolvaneDataNode* Node(int32_t nIndex) const
    {
        if (__builtin_expect(m_nCursorIndex == nIndex, 1)) {
            return m_pCursorNode;
        }
        return FindNode(nIndex);
    }

    // ---- lookups by call id ----
    bool CallIdsUnique() const { return m_bCallIdsUnique; }
    // The record of the first node from the head holding nCallId, NULL when none does. While the
    // call ids are all different, the cursor's node, when it holds the id, is that node: the
    // handlers ask for the call id of the node they have just looked up, so this answers
    // without a walk.
    CallData* FindCallData(int32_t nCallId) const
    {
        if (m_bCallIdsUnique && m_pCursorNode != nullptr && m_pCursorNode->pCallData != nullptr &&
            m_pCursorNode->pCallData->nCallId == nCallId) {
            return m_pCursorNode->pCallData;
        }
        return WalkCallData(nCallId);
    }
    // The same answer by a walk from the head. Pure (moves nothing), so that the compiler keeps
    // the cursor in registers across a pass's lookups of one index.
    CallData* WalkCallData(int32_t nCallId) const __attribute__((pure));

    // ---- per-node fields: -1 when no node has the index ----
    int32_t GetActive(int32_t nIndex) const { return Field(nIndex, &TolvaneDataNode::nActive); }
    int32_t GetSocketFd(int32_t nIndex) const { return Field(nIndex, &TolvaneDataNode::nSocket); }
    int32_t GetTransSocketFd(int32_t nIndex) const
    {
        return Field(nIndex, &TolvaneDataNode::nTransSocket);
    }
    int32_t GetProtocol(int32_t nIndex) const { return Field(nIndex, &TolvaneDataNode::nProtocol); }
    int32_t GetPort(int32_t nIndex) const { return Field(nIndex, &TolvaneDataNode::nPort); }
    // The stored loopback port, -1 also when the node has none (the model takes one from the
    // pool for the current list).
    int32_t GetTransPort(int32_t nIndex) const
    {
        return Field(nIndex, &TolvaneDataNode::nTransPort);
    }
    // The setters of the listen socket and the active flag mark the read set stale, whether or
    // not a node has the index.
    int32_t SetActive(int32_t nIndex, int32_t nActive);
    int32_t SetSocketFd(int32_t nIndex, int32_t nSocket);
    // The node has no listen socket any more; its active flag is cleared too.
    int32_t SetSocketInvalid(int32_t nIndex);
    int32_t SetTransSocketFd(int32_t nIndex, int32_t nSocket);
    // The node has no relay socket any more: its call status is CALL_STATUS_IDLE, its talker
    // address 0 and its SRTP streams reset.
    int32_t SetTransSocketInvalid(int32_t nIndex);
    int32_t SetProtocol(int32_t nIndex, int32_t nProtocol);
    int32_t SetPort(int32_t nIndex, int32_t nPort);
    // Also recomputes the node's relay destination.
    int32_t SetTransPort(int32_t nIndex, int32_t nPort);
    // Text fields, copied bounded by nSize and the field. -1 with "Bad parameters" under the
    // caller's tag and line (pTag, nLine) when pBuf is NULL or nSize <= 0. SetTransAddr also
    // recomputes the node's relay destination.
    int32_t GetAddr(int32_t nIndex, char* pBuf, int32_t nSize, const char* pTag,
                    int32_t nLine) const;
    int32_t SetAddr(int32_t nIndex, const char* pBuf, int32_t nSize, const char* pTag,
                    int32_t nLine);
    int32_t GetTransAddr(int32_t nIndex, char* pBuf, int32_t nSize, const char* pTag,
                         int32_t nLine) const;
    int32_t SetTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize, const char* pTag,
                         int32_t nLine);

    // ---- the read set (CListenReadSet.h), rebuilt first when stale ----
    // Copies the waited set of the nodes as they are now into pReadSet; its highest descriptor,
    // -1 when none. REQUIRES: pReadSet not NULL.
    int32_t CopyReadSet(void* pReadSet)
    {
        if (m_oReadSet.IsStale()) {
            m_oReadSet.Rebuild(m_pHead);
        }
        return m_oReadSet.CopyTo(pReadSet);
    }
    // CListenReadSet::ReadyIndexes of the nodes as they are now. REQUIRES: pReadSet and
    // pIndexes not NULL, nMax > 0.
    int32_t ReadyIndexes(const void* pReadSet, int32_t* pIndexes, int32_t nMax)
    {
        if (m_oReadSet.IsStale()) {
            m_oReadSet.Rebuild(m_pHead);
        }
        return m_oReadSet.ReadyIndexes(m_pHead, pReadSet, pIndexes, nMax);
    }

private:
    CListenList(const CListenList&) = delete;
    CListenList& operator=(const CListenList&) = delete;

    // The out-of-line halves of the inline lookups: IsValidIndex without an index, and the
    // lookup when the cursor does not name the index (pure: it moves nothing).
    int32_t ValidateIndex(int32_t nIndex);
    TolvaneDataNode* FindNode(int32_t nIndex) const __attribute__((pure));
    void ResetCursor();
    // The int field *pField of the node at nIndex, -1 when there is none.
    int32_t Field(int32_t nIndex, int32_t TolvaneDataNode::*pField) const
    {
        const TolvaneDataNode* pNode = Node(nIndex);
        return pNode != nullptr ? pNode->*pField : -1;
    }

    TolvaneDataNode* m_pHead;
    int32_t m_nSize;
    // Node of each listen index (malloc'd, owned; NULL when the list is empty or the array
    // could not be allocated).
    TolvaneDataNode** m_ppIndex;
    int32_t m_nCursorIndex;
    TolvaneDataNode* m_pCursorNode;
    bool m_bCallIdsUnique;
    CListenReadSet m_oReadSet;
};

#endif
