/*
 * Turns the phone's call events into playout calls, with m_mapGains as the record of which calls
 * have been opened. OnCall opens a call and stores its volume; OnCommand later looks that volume
 * up to sound the call or silence it, and OnEnd removes it. A single call id that is absent from
 * the map is ignored, so events for unplayed calls do nothing.
 */
#include "CSpeaker.h"

#include <cstdio>

#include "CPhoneCall.h"
#include "tolvane/tolvane.h"

std::string CSpeaker::Start(const PhoneOptions& stOptions, CPlayout::Reporter fnReport)
{
    m_stOptions = stOptions;
    if (!stOptions.bPlay) return "";
    PlayoutConfig stConfig;
    stConfig.strSink = stOptions.strSink;
    stConfig.nLatencyMs = stOptions.nJitterMs;
    std::string strError;
    if (m_oPlayout.Start(stConfig, std::move(fnReport), &strError) != 0) {
        return "playout: off: " + strError + "; calls are answered and recorded without sound";
    }
    return "playout: on, sink " + stConfig.strSink + ", jitter buffer " +
           std::to_string(stConfig.nLatencyMs) + " ms, payload types " +
           stOptions.oPayloads.Describe();
}

std::string CSpeaker::OnCall(CPhoneCall* pCall)
{
    if (!IsOn() || pCall == nullptr || pCall->GetSocket() < 0) return "";
    const CallRecordInfo& stInfo = pCall->GetInfo();
    const CodecId eCodec = m_stOptions.oPayloads.Find(stInfo.nPayloadType);
    char szLine[256];
    if (eCodec == CodecId::None) {
        std::snprintf(szLine, sizeof(szLine),
                      "call %d: not played: payload type %d has no codec (--payload %d=CODEC "
                      "maps one)",
                      stInfo.nCallId, stInfo.nPayloadType, stInfo.nPayloadType);
        return szLine;
    }
    std::string strError;
    // Asked before Open, so that a call whose codec cannot play gets no pipeline and no volume
    // entry, and later commands skip it.
    if (m_oPlayout.CanPlay(eCodec, &strError) != 0) {
        std::snprintf(szLine, sizeof(szLine), "call %d: not played: %s: %s", stInfo.nCallId,
                      CCodec::Name(eCodec), strError.c_str());
        return szLine;
    }
    m_oPlayout.Open(stInfo.nCallId, eCodec, stInfo.nPayloadType);
    pCall->SetPlayout(&m_oPlayout, stInfo.nPayloadType);
    const double dGain = m_stOptions.VolumeOf(stInfo.nPriority);
    // Only remembered here: the call stays silent until a read or resume command passes this gain
    // to SetGain.
    m_mapGains[stInfo.nCallId] = dGain;
    std::snprintf(szLine, sizeof(szLine), "call %d: playout %s (payload type %d) at volume %.2f",
                  stInfo.nCallId, CCodec::Name(eCodec), stInfo.nPayloadType, dGain);
    return szLine;
}

void CSpeaker::OnCommand(int nMsgId, int nCallId)
{
    if (!IsOn()) return;
    if (nMsgId == MSG_HANGUP_CALL) {
        // Playout and map are emptied together, or a later read would still find volumes for
        // closed calls.
        if (nCallId == -1) {
            m_oPlayout.Close(-1);
            m_mapGains.clear();
        } else {
            OnEnd(nCallId);
        }
        return;
    }
    const auto it = m_mapGains.find(nCallId);
    if (it == m_mapGains.end()) return;
    if (nMsgId == MSG_READ_CALL || nMsgId == MSG_RESUME_CALL) {
        m_oPlayout.SetGain(nCallId, it->second);
    } else if (nMsgId == MSG_HOLD_CALL) {
        m_oPlayout.SetGain(nCallId, 0.0);
    }
}

void CSpeaker::OnEnd(int nCallId)
{
    // erase returns 1 only the first time, so a hang-up command followed by the call's end closes
    // the playout once.
    if (m_mapGains.erase(nCallId) > 0) m_oPlayout.Close(nCallId);
}

void CSpeaker::Stop()
{
    m_oPlayout.Stop();
    m_mapGains.clear();
}
