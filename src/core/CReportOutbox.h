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
    // The oldest report. REQUIRES: !IsEmpty(). Valid until the next Pop or Clear.
    const Report& Front() const { return m_aSlots[m_nHead]; }
    // Forgets the oldest report. REQUIRES: !IsEmpty().
    void Pop();
    void Clear();

private:
    CReportOutbox(const CReportOutbox&) = delete;
    CReportOutbox& operator=(const CReportOutbox&) = delete;

    Report m_aSlots[kCapacity];
    int32_t m_nHead;   // slot of the oldest report
    int32_t m_nCount;  // reports kept
};

#endif
