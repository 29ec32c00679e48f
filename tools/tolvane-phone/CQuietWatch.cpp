#include "CQuietWatch.h"

#include <cmath>

void CQuietWatch::Heard(int nCallId, double dNow)
{
    if (IsOn()) m_lastHeard[nCallId] = dNow;
}

void CQuietWatch::Forget(int nCallId)
{
    m_lastHeard.erase(nCallId);
}

bool CQuietWatch::IsQuiet(int nCallId, double dNow) const
{
    return MillisToQuiet(nCallId, dNow) == 0;
}

int CQuietWatch::MillisToQuiet(int nCallId, double dNow) const
{
    const auto it = m_lastHeard.find(nCallId);
    if (!IsOn() || it == m_lastHeard.end()) return -1;
    const double dLeft = it->second + m_dAfter - dNow;
    if (dLeft <= 0) return 0;
    return static_cast<int>(std::ceil(dLeft * 1000.0));
}
