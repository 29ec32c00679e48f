// Internal to tolvane-phone: notices that the page which plays has stopped sounding. The
// phone hears the relayed stream stop long before the daemon reports the call's end (the
// daemon waits for seconds of silence unless the sender says the page is over): a page held
// behind it would wait through that silence for nothing. A call is marked heard when the phone
// reads or resumes it and at every datagram; it is quiet once nothing has been heard for the
// time given. Pure bookkeeping on the phone's one thread; times are seconds of a monotonic
// clock.
#ifndef TOLVANE_TOOLS_CQUIETWATCH_H
#define TOLVANE_TOOLS_CQUIETWATCH_H

#include <map>

class CQuietWatch {
public:
    // dAfter seconds without a datagram make a call quiet; 0 or less watches nothing.
    explicit CQuietWatch(double dAfter) : m_dAfter(dAfter) {}

    bool IsOn() const { return m_dAfter > 0; }
    double GetAfter() const { return m_dAfter; }
    // The call was read or resumed, or a datagram of it arrived.
    void Heard(int nCallId, double dNow);
    void Forget(int nCallId);
    // True when the call was heard once and has been silent for the time given as of dNow.
    bool IsQuiet(int nCallId, double dNow) const;
    // Milliseconds until the call becomes quiet (0 when it is), -1 when it is not watched.
    int MillisToQuiet(int nCallId, double dNow) const;

private:
    double m_dAfter;
    std::map<int, double> m_mapLastHeard;
};

#endif
