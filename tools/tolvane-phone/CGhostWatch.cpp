/*
 * Keeps two maps of times by call id: reported calls wait in one, and Arm moves a call to the
 * other, where its silence is measured. Heard pushes an armed call's time forward, TakeSilent
 * removes and returns the overdue ones, and MillisToNext tells a polling caller how long it may
 * sleep before that.
 */
#include "CGhostWatch.h"

#include <cmath>

void CGhostWatch::Waiting(int nCallId, double dNow)
{
    if (m_dTimeout > 0) m_mapWaiting.emplace(nCallId, dNow);
}

void CGhostWatch::Arm(int nCallId, double dNow)
{
    if (m_dTimeout <= 0) return;
    double dSince = dNow;
    auto it = m_mapWaiting.find(nCallId);
    if (it != m_mapWaiting.end()) {
        // Silent since its report, but never sooner than kReadGrace after the read.
        dSince = it->second;
        // With a timeout of 5 s and a read at 100, dGraceFrom is 95.5: a call reported at 90 moves
        // up to 95.5 and falls silent at 100.5, while one reported at 98 keeps its time and lasts
        // until 103.
        const double dGraceFrom = dNow + kReadGrace - m_dTimeout;
        if (dSince < dGraceFrom) dSince = dGraceFrom;
        // With a timeout shorter than kReadGrace, dGraceFrom lies in the future; the cap keeps the
        // wait to one timeout.
        if (dSince > dNow) dSince = dNow;
        m_mapWaiting.erase(it);
    }
    m_mapLastHeard[nCallId] = dSince;
}

void CGhostWatch::Heard(int nCallId, double dNow)
{
    auto it = m_mapLastHeard.find(nCallId);
    if (it != m_mapLastHeard.end() && dNow > it->second) it->second = dNow;
}

void CGhostWatch::Disarm(int nCallId)
{
    m_mapLastHeard.erase(nCallId);
    m_mapWaiting.erase(nCallId);
}

std::vector<int> CGhostWatch::TakeSilent(double dNow)
{
    std::vector<int> vSilent;
    for (auto it = m_mapLastHeard.begin(); it != m_mapLastHeard.end();) {
        if (dNow - it->second >= m_dTimeout) {
            vSilent.push_back(it->first);
            it = m_mapLastHeard.erase(it);
        } else {
            ++it;
        }
    }
    return vSilent;
}

int CGhostWatch::MillisToNext(double dNow) const
{
    if (m_mapLastHeard.empty()) return -1;
    double dNext = -1;
    for (const auto& stEntry : m_mapLastHeard) {
        const double dLeft = stEntry.second + m_dTimeout - dNow;
        if (dNext < 0 || dLeft < dNext) dNext = dLeft;
    }
    if (dNext <= 0) return 0;
    // Rounded up, so that a sleep of this length does not end just before the deadline and find
    // nothing to take.
    return static_cast<int>(std::ceil(dNext * 1000.0));
}
