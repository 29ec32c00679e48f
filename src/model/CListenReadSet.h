// Internal: the read set of one listen list, kept built between changes of its listen sockets,
// and the map from ready descriptors back to the listen indices a pass handles.
//
// Not thread-safe on its own: it lives in a CListenList of the model and is used, like the
// whole model, with CTolvaneHandle's resource lock held.
//
// Invariant: while not stale, the waited set holds exactly the listen sockets below kSetSize of
// the nodes added since the last Clear whose active flag is 1, and its highest descriptor is
// MaxFd(); the ready map holds, for each descriptor below kSetSize of a node whose active flag
// is non-zero, the lowest listen index added with it. The owner marks the set stale on every
// write that can change a node's listen socket or active flag, and on every change of the list,
// and rebuilds it before the next use.
#ifndef TOLVANE_MODEL_CLISTENREADSET_H
#define TOLVANE_MODEL_CLISTENREADSET_H

#include <stdint.h>
#include <string.h>

#include "TolvaneDataNode.h"

class CListenReadSet {
public:
    // Descriptors 0..1023: the platform's 1024-bit set, descriptor d as bit d % 32 of word d / 32.
    static constexpr int32_t kSetWords = 32;
    static constexpr int32_t kSetSize = kSetWords * 32;

    // Empty and stale.
    CListenReadSet();

    bool IsStale() const { return m_bStale; }
    void MarkStale() { m_bStale = true; }

    // Builds the set and the map from the nodes of the list at pHead (NULL: an empty list), in
    // list order, and leaves the set not stale. A node waited on whose descriptor is kSetSize
    // or more is left out; when what is left out (count and highest descriptor) differs from
    // the previous build's, each such node is logged as one of BuildFdSets's warnings.
    void Rebuild(const TolvaneDataNode* pHead);

    // The parts of Rebuild. Clear: empties the set and the map and leaves them not stale. Add:
    // the node at listen index nIndex, as Rebuild adds it; 1 when it is waited on but its
    // descriptor has no bit (left out), 0 otherwise. REQUIRES: pNode not NULL, 0 <= nIndex <
    // INT16_MAX (a list holds at most CModelCall::kMaxListenNodes nodes).
    void Clear();
    int32_t Add(const TolvaneDataNode* pNode, int32_t nIndex);
    // 1 when nFd is in the waited set (the one CopyTo copies), 0 otherwise, also for a
    // descriptor outside 0..kSetSize-1.
    int32_t IsSet(int32_t nFd) const;
    // The highest descriptor of the waited set, -1 when it is empty.
    int32_t MaxFd() const { return m_nMaxFd; }

    // Copies the waited set into pReadSet (all kSetWords words written, nothing beyond); the
    // highest descriptor placed, -1 when none. REQUIRES: pReadSet not NULL, not stale.
    int32_t CopyTo(void* pReadSet) const
    {
        memcpy(pReadSet, m_aWords, sizeof(m_aWords));
        return m_nMaxFd;
    }

    // The listen indices, ascending, of the nodes of the list at pHead that a pass handles and
    // whose descriptor is set in pReadSet, a set the wait narrowed to the ready descriptors.
    // Found from the ready bits of the map; when two such nodes hold one descriptor (never for
    // sockets the handlers open), by a walk of the list instead. Writes at most nMax indices
    // (the lowest ones); returns how many it wrote. REQUIRES: pHead is the list the set was
    // built from, not stale; pReadSet and pIndexes not NULL, nMax > 0.
    int32_t ReadyIndexes(const TolvaneDataNode* pHead, const void* pReadSet, int32_t* pIndexes,
                         int32_t nMax) const;

private:
    bool m_bStale;
    uint32_t m_aWords[kSetWords];      // the waited set (nActive == 1 nodes)
    int32_t m_nMaxFd;                  // its highest descriptor, -1 when empty
    uint32_t m_aReadyMask[kSetWords];  // descriptors of nodes a pass handles (nActive != 0)
    int32_t m_nReadyMaxFd;             // their highest, -1 when none
    bool m_bShared;                    // two such nodes hold one descriptor: passes walk the list
    int16_t m_aFdIndex[kSetSize];      // listen index of the node holding each descriptor, or -1
    // What the previous Rebuild left out, so that the left-out sockets are logged only when
    // this changes.
    int32_t m_nLeftOutCount;
    int32_t m_nLeftOutHighest;
};

#endif
