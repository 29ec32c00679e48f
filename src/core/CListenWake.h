// Internal: CListenWake, the wake-up of the ListenHandle thread's socket wait.
//
// The listen loop fills its read set under the resource lock and waits on it without the lock,
// for up to 1.2 s. A reload or a network refresh that runs meanwhile changes the set of listen
// sockets: a new channel would go unheard until the wait ends, and a closed socket would stay
// alive in the kernel, pinned by the wait. The handlers that change the set call Signal; the
// read end of a non-blocking pipe sits in every read set, so the wait returns at once and the
// next pass is built from the new set. A Signal made while nobody waits is kept in the pipe
// until the loop drains it, so it is never lost.
//
// The read end is never a channel's socket: the loop takes it out of the ready count before the
// handlers see the set. A pipe that could not be made (or whose descriptor does not fit a
// select set) leaves the loop as it was without it: Fd is -1, Signal and Drain do nothing.
//
// Threads: Signal from any thread; Drain, Pause and Fd from the ListenHandle thread. The
// descriptors are made by the constructor and closed by the destructor, with the handle.
#ifndef TOLVANE_CORE_CLISTENWAKE_H
#define TOLVANE_CORE_CLISTENWAKE_H

#include <stdint.h>

class CListenWake {
public:
    CListenWake();
    ~CListenWake();

    // The descriptor to add to the read set, or -1 when there is none.
    int32_t Fd() const { return m_nRead; }
    // Makes the current or the next wait on Fd return at once. Never blocks: when the pipe is
    // full, a wake-up is pending already.
    void Signal();
    // Takes every pending wake-up. Call once the wait has reported Fd readable.
    void Drain();
    // The pause of a loop that has no socket to wait on: up to nMicros, ended early by Signal.
    void Pause(int32_t nMicros);

private:
    CListenWake(const CListenWake&) = delete;
    CListenWake& operator=(const CListenWake&) = delete;

    int32_t m_nRead;   // -1 when the pipe could not be made
    int32_t m_nWrite;  // -1 likewise
};

#endif
