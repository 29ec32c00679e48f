// Internal: CLifeState, where one CTolvaneHandle stands in its life. The handle owns one.
//
// A handle's states, in the only order it moves through them:
//   kFresh      made; no worker thread created yet
//   kRunning    Run created the MsgHandle thread (and the ListenHandle thread unless its
//               creation failed); the threads run until the handle is retired
//   kRetired    TolvaneStop, Stop or ReleaseInstance has begun on it: no worker loop runs
//               again and Run refuses it; TolvaneRun waits until it is gone
//   kReleasing  ReleaseInstance is joining its threads and awaiting its pins, or the handle is
//               being destroyed
// A handle may be retired straight from kFresh.
//
// Locking: Get needs no lock (the state is atomic, and a state once reached is never left
// backwards). Writers are serialised by the owner: the handle moves its state with the instance
// mutex held, or as its sole owner (its destructor).
#ifndef TOLVANE_CORE_CLIFESTATE_H
#define TOLVANE_CORE_CLIFESTATE_H

#include <stdint.h>

#include <atomic>

class CLifeState {
public:
    enum State { kFresh, kRunning, kRetired, kReleasing };

    CLifeState() : m_eState(kFresh) {}

    State Get() const { return m_eState.load(); }
    // The one place the state changes. eTo ahead of the current state: moved, 0. eTo the
    // current state: nothing to do, 0 (a second stop of a retired handle). eTo behind it: a
    // fault of the caller, refused with an error line naming both states; the state stays, -1.
    int32_t MoveTo(State eTo);

    // The state's name in lines: "fresh", "running", "retired", "releasing" ("?" for no state).
    static const char* Name(State eState);

private:
    CLifeState(const CLifeState&) = delete;
    CLifeState& operator=(const CLifeState&) = delete;

    std::atomic<State> m_eState;
};

#endif
