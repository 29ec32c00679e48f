// Internal: CInstanceSlot, the one place the process keeps its CTolvaneHandle: the instance, the
// pins the exported entry points hold on it, the count of completed releases and the stopped
// state. CTolvaneHandle holds the one slot as a static; the waits around it (a start that waits
// for a retired handle to go, a release that waits for the pins) are the handle's.
//
// Locking: the slot has no lock of its own. Every member is called with the handle's instance
// mutex held (the handle's slot is guarded by it, which the thread-safety analysis checks).
//
// Invariants: pins are held only while a handle is in the slot, so a pinned handle is the
// instance; the slot is emptied only when no pin is left; the release count grows by one at
// each emptying and at nothing else; the stopped state belongs to the slot, not to a handle, and
// emptying leaves it as it is. The slot never looks into the handle it holds.
#ifndef TOLVANE_CORE_CINSTANCESLOT_H
#define TOLVANE_CORE_CINSTANCESLOT_H

#include <stdint.h>

class CTolvaneHandle;

class CInstanceSlot {
public:
    // Constant-initialised: a slot that is a static is usable before any constructor runs.
    constexpr CInstanceSlot() = default;

    // The handle in the slot, or NULL.
    CTolvaneHandle* Get() const { return m_pHandle; }
    // Puts pHandle (non-NULL) into the empty slot. 0; -1 with an error line when pHandle is
    // NULL or the slot holds a handle already (the slot is unchanged).
    int32_t Fill(CTolvaneHandle* pHandle);
    // Pins the handle in the slot for one user and returns it; NULL (nothing pinned) when the
    // slot is empty.
    CTolvaneHandle* Pin();
    // Gives back one pin that Pin took. Without one: an error line, nothing changes.
    void Unpin();
    bool IsPinned() const { return m_nPins > 0; }
    // Forgets the handle (the caller destroys it) and counts one completed release. 0; -1 with
    // an error line when the slot is empty or still pinned (the slot is unchanged).
    int32_t Empty();
    // Completed releases so far: a second releaser waits for this to move, since by then the
    // handle it waits for is gone (and its address may already hold the next one).
    uint32_t Releases() const { return m_nReleases; }

    // Set from the start of TolvaneStop until the next TolvaneRun: the heartbeat and the IPC
    // callback then leave the instance alone (no thread would drain what they queue).
    bool IsStopped() const { return m_bStopped; }
    void SetStopped(bool bStopped) { m_bStopped = bStopped; }

private:
    CInstanceSlot(const CInstanceSlot&) = delete;
    CInstanceSlot& operator=(const CInstanceSlot&) = delete;

    CTolvaneHandle* m_pHandle = nullptr;
    int32_t m_nPins = 0;  // entry points using m_pHandle
    uint32_t m_nReleases = 0;
    bool m_bStopped = false;
};

#endif
