// Internal: CReportOutbox, the reports to the phone that its IPC queue could not take yet.
//
// A Unix datagram socket queues only a handful of records (net.unix.max_dgram_qlen, 10 by
// default), so a burst of reports made in one pass (every channel ended by one timed-out wait,
// a reload that ends every call) outruns any phone, however promptly it reads. The reports
// that find the phone's queue full wait here, in the order they were made, and are sent once
// it has room. The outbox is a ring of fixed slots, each large enough for a call record, made
// once with the handle: keeping a report never allocates and never fails for want of memory.
//
// Locking: none of its own. Every member is called with CTolvaneHandle's resource lock held
// (the handle's only user of it is SendMsgToPhone and the base tick, which both hold it).
// Invariant: m_nCount reports stand at m_nHead, m_nHead + 1, ... (modulo kCapacity), oldest
// first.
#ifndef TOLVANE_CORE_CREPORTOUTBOX_H
#define TOLVANE_CORE_CREPORTOUTBOX_H

#include <stdint.h>

#include "tolvane/tolvane.h"

class CReportOutbox {
public:
    // Twenty channels that each start and end a page while the phone's queue is full make 40
    // reports; 64 holds those with room for a reload's disconnects on top. Beyond that the
    // phone is not reading at all (stopped, hung), and keeping more would only hand it a
    // backlog of stale calls when it comes back.
    static constexpr int32_t kCapacity = 64;
    // The largest report data kept: the call record of a connect report.
    static constexpr int32_t kMaxDataLen = CALLDATA_SIZE;

    struct Report {
        int32_t nId;
        int32_t nParam1;
        int32_t nParam2;
        int32_t nLen;  // bytes of aData in use; 0 for a report without data
        unsigned char aData[kMaxDataLen];
    };

    CReportOutbox();

    bool IsEmpty() const { return m_nCount == 0; }
    bool IsFull() const { return m_nCount == kCapacity; }
    int32_t Count() const { return m_nCount; }
    // Appends a copy of the report (data copied when non-NULL and nLen >= 1). 0 kept, -1 not
    // kept: the outbox is full, or nLen is above kMaxDataLen. pData is not referenced later.
    int32_t Push(int32_t nId, int32_t nParam1, int32_t nParam2, const void* pData, int32_t nLen);
    // Keeps a report when the outbox is full, by dropping what matters least while keeping
    // every call's pair consistent: the phone must never miss the disconnect of a call it was
    // told of, and never be told of a call that is over already.
    //  - a disconnect whose connect still waits here (the newest report of its call id is a
    //    connect: a channel's pages share its call id) removes that connect and is not kept
    //    itself (the phone never heard of the call): 0;
    //  - any other disconnect makes room by dropping a waiting connect: first one whose
    //    disconnect waits too (the pair goes), else the newest one (that call's disconnect,
    //    when it comes, is dropped as well: see TakeUnsent), and is kept: 0;
    //  - a connect is not kept (its stream reports it again with its next datagram): -1;
    //  - -1 also when no connect waits to make room for a disconnect.
    // REQUIRES: IsFull(). nLen as for Push.
    int32_t PushWhenFull(int32_t nId, int32_t nParam1, int32_t nParam2, const void* pData,
                         int32_t nLen);
    // True, and the note removed, when nCallId's connect was dropped unsent to make room: its
    // disconnect is then not sent either, whether or not the outbox is full by then.
    bool TakeUnsent(int32_t nCallId);
    // The oldest report. REQUIRES: !IsEmpty(). Valid until the next Pop or Clear.
    const Report& Front() const { return m_aSlots[m_nHead]; }
    // Forgets the oldest report. REQUIRES: !IsEmpty().
    void Pop();
    void Clear();

private:
    CReportOutbox(const CReportOutbox&) = delete;
    CReportOutbox& operator=(const CReportOutbox&) = delete;

    // The position (0 oldest) of the first waiting report with this id and call id at or after
    // nFrom, or -1.
    int32_t Find(int32_t nId, int32_t nCallId, int32_t nFrom) const;
    // The position of the newest waiting report whose call id is nCallId, or -1.
    int32_t FindNewest(int32_t nCallId) const;
    // Removes the report at position nPos, keeping the others in order.
    void RemoveAt(int32_t nPos);
    // Drops a connect to make room for a disconnect, as PushWhenFull says. 0, or -1 when no
    // connect waits.
    int32_t DropConnectForRoom();
    // Notes a call whose connect was dropped unsent, so that its disconnect is dropped too.
    // Oldest notes are overwritten: a note outlives any call that could still end.
    void RememberUnsent(int32_t nCallId);
    Report m_aSlots[kCapacity];
    int32_t m_nHead;               // slot of the oldest report
    int32_t m_nCount;              // reports kept
    int32_t m_aUnsent[kCapacity];  // call ids whose connect was dropped unsent; 0 is no call
    int32_t m_nUnsentNext;         // the slot of m_aUnsent written next
};

#endif
