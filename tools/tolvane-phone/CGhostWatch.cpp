#include "CGhostWatch.h"

#include <cmath>

void CGhostWatch::Waiting(int nCallId, double dNow)
{
    if (m_dTimeout > 0) m_waiting.emplace(nCallId, dNow);
}

void CGhostWatch::Arm(int nCallId, double dNow)
{
    if (m_dTimeout <= 0) return;
    double dSince = dNow;
    auto it = m_waiting.find(nCallId);
    if (it != m_waiting.end()) {
        // Silent since its report, but never sooner than kReadGrace after the read.
        dSince = it->second;
        const double dGraceFrom = dNow + kReadGrace - m_dTimeout;
        if (dSince < dGraceFrom) dSince = dGraceFrom;
        if (dSince > dNow) dSince = dNow;
        m_waiting.erase(it);
    }
    m_lastHeard[nCallId] = dSince;
}

void CGhostWatch::Heard(int nCallId, double dNow)
{
    auto it = m_lastHeard.find(nCallId);
    if (it != m_lastHeard.end() && dNow > it->second) it->second = dNow;
}

void CGhostWatch::Disarm(int nCallId)
{
    m_lastHeard.erase(nCallId);
    m_waiting.erase(nCallId);
}

std::vector<int> CGhostWatch::TakeSilent(double dNow)
{
    std::vector<int> silent;
    for (auto it = m_lastHeard.begin(); it != m_lastHeard.end();) {
        if (dNow - it->second >= m_dTimeout) {
            silent.push_back(it->first);
            it = m_lastHeard.erase(it);
        } else {
            ++it;
        }
    }
    return silent;
}

int CGhostWatch::MillisToNext(double dNow) const
{
    if (m_lastHeard.empty()) return -1;
    double dNext = -1;
    for (const auto& entry : m_lastHeard) {
        const double dLeft = entry.second + m_dTimeout - dNow;
        if (dNext < 0 || dLeft < dNext) dNext = dLeft;
    }
    if (dNext <= 0) return 0;
    return static_cast<int>(std::ceil(dNext * 1000.0));
}
