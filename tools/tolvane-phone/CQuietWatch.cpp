/*
 * Keeps the time each call was last heard and derives both questions from MillisToQuiet, so that
 * IsQuiet cannot disagree with the wait it reports.
 */
#include "CQuietWatch.h"

#include <cmath>

void CQuietWatch::Heard(int nCallId, double dNow)
{
    if (IsOn()) m_mapLastHeard[nCallId] = dNow;
}

void CQuietWatch::Forget(int nCallId)
{
    m_mapLastHeard.erase(nCallId);
}

bool CQuietWatch::IsQuiet(int nCallId, double dNow) const
{
    return MillisToQuiet(nCallId, dNow) == 0;
}

int CQuietWatch::MillisToQuiet(int nCallId, double dNow) const
{
    const auto it = m_mapLastHeard.find(nCallId);
    if (!IsOn() || it == m_mapLastHeard.end()) return -1;
    const double dLeft = it->second + m_dAfter - dNow;
    if (dLeft <= 0) return 0;
    // Rounded up: 0.4 ms left gives 1, as 0 would already mean quiet.
    return static_cast<int>(std::ceil(dLeft * 1000.0));
}
