// Internal to tolvane-phone: notices calls that play without sound. A report can be lost (the
// library's queue to the phone is small, and a stopped phone does not empty it): a call whose
// disconnect never came would stay "playing" for ever and keep every later page waiting behind
// it. A call is armed when the phone reads or resumes it; every datagram heard re-arms it; a
// call that stays silent for the timeout is handed back once, to be ended by the phone itself.
// The library ends a stream after about 4 s without a datagram, so the default of 5 s only
// catches calls whose end the phone was not told of.
// Held and waiting calls are not handed back: no datagram is due for them. A call the phone
// has not read yet (reported, waiting for its turn) is watched all the same from its report:
// when it is read after waiting longer than the timeout, its own disconnect may be the report
// that was lost, so it gets only kReadGrace for its first datagram instead of a whole timeout.
// A backlog of such calls after a stall then costs a fraction of a second each, not the
// timeout each, ahead of the page that is really on. Pure bookkeeping on the phone's one
// thread; times are seconds of a monotonic clock.
#ifndef TOLVANE_TOOLS_CGHOSTWATCH_H
#define TOLVANE_TOOLS_CGHOSTWATCH_H

#include <map>
#include <vector>

class CGhostWatch {
public:
    // dTimeout seconds of silence end a call; 0 or less watches nothing.
    explicit CGhostWatch(double dTimeout) : m_dTimeout(dTimeout) {}

    // A live page's first datagram after the read comes within a few of its intervals (20 ms
    // each) and the relay's latency; half a second is ample.
    static constexpr double kReadGrace = 0.5;

    // The call was reported and is not played yet: watched from dNow, never handed back while
    // it is not armed.
    void Waiting(int nCallId, double dNow);
    // The call should play from now on (read or resumed). A call that was Waiting longer than
    // the timeout falls silent kReadGrace after dNow unless a datagram comes.
    void Arm(int nCallId, double dNow);
    // A datagram of the call arrived; nothing for a call that is not armed.
    void Heard(int nCallId, double dNow);
    // No datagram is due any more (held, hung up, ended).
    void Disarm(int nCallId);
    // The armed calls silent for the timeout as of dNow, ascending; they are disarmed.
    std::vector<int> TakeSilent(double dNow);
    // Milliseconds until the next call falls silent (0 when one already has), or -1 when
    // none is armed.
    int MillisToNext(double dNow) const;

    double GetTimeout() const { return m_dTimeout; }

private:
    double m_dTimeout;
    std::map<int, double> m_mapLastHeard;  // armed calls: when they last heard, or were armed
    std::map<int, double> m_mapWaiting;    // reported, not armed: when they were reported
};

#endif
