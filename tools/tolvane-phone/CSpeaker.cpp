/*
 * Turns the phone's calls and commands into playout commands. OnCall opens a silent pipeline and
 * enters the call's volume in m_gains; OnCommand looks that volume up to fade the sound in or out,
 * and OnEnd removes it. A call without an entry there is not being played. Until Start has brought
 * the playout up, OnCall and OnCommand do nothing.
 */
#include "CSpeaker.h"

#include <cstdio>

#include "CPhoneCall.h"
#include "tolvane/tolvane.h"

std::string CSpeaker::Start(const PhoneOptions& options, CPlayout::Reporter fnReport)
{
    m_options = options;
    if (!options.bPlay) return "";
    PlayoutConfig config;
    config.strSink = options.strSink;
    config.nLatencyMs = options.nJitterMs;
    std::string strError;
    if (m_playout.Start(config, std::move(fnReport), &strError) != 0) {
        return "playout: off: " + strError + "; calls are answered and recorded without sound";
    }
    return "playout: on, sink " + config.strSink + ", jitter buffer " +
           std::to_string(config.nLatencyMs) + " ms, payload types " + options.payloads.Describe();
}

std::string CSpeaker::OnCall(CPhoneCall* pCall)
{
    if (!IsOn() || pCall == nullptr || pCall->GetSocket() < 0) return "";
    const CallRecordInfo& info = pCall->GetInfo();
    const CodecId eCodec = m_options.payloads.Find(info.nPayloadType);
    char szLine[256];
    if (eCodec == CodecId::None) {
        std::snprintf(szLine, sizeof(szLine),
                      "call %d: not played: payload type %d has no codec (--payload %d=CODEC "
                      "maps one)",
                      info.nCallId, info.nPayloadType, info.nPayloadType);
        return szLine;
    }
    std::string strError;
    if (m_playout.CanPlay(eCodec, &strError) != 0) {
        std::snprintf(szLine, sizeof(szLine), "call %d: not played: %s: %s", info.nCallId,
                      CCodec::Name(eCodec), strError.c_str());
        return szLine;
    }
    // Open comes before SetPlayout so that the pipeline's base time is taken before the call can
    // push its first datagram.
    m_playout.Open(info.nCallId, eCodec, info.nPayloadType);
    pCall->SetPlayout(&m_playout, info.nPayloadType);
    const double dGain = m_options.VolumeOf(info.nPriority);
    // Only remembered here: the pipeline stays silent until a read or resume command sends this
    // gain.
    m_gains[info.nCallId] = dGain;
    std::snprintf(szLine, sizeof(szLine), "call %d: playout %s (payload type %d) at volume %.2f",
                  info.nCallId, CCodec::Name(eCodec), info.nPayloadType, dGain);
    return szLine;
}

void CSpeaker::OnCommand(int nMsgId, int nCallId)
{
    if (!IsOn()) return;
    if (nMsgId == MSG_HANGUP_CALL) {
        if (nCallId == -1) {
            m_playout.Close(-1);
            m_gains.clear();
        } else {
            OnEnd(nCallId);
        }
        return;
    }
    const auto it = m_gains.find(nCallId);
    if (it == m_gains.end()) return;
    if (nMsgId == MSG_READ_CALL || nMsgId == MSG_RESUME_CALL) {
        m_playout.SetGain(nCallId, it->second);
    } else if (nMsgId == MSG_HOLD_CALL) {
        // The entry in m_gains stays, so a call at volume 0.80 fades to 0.0 here and a later
        // resume fades it back to 0.80.
        m_playout.SetGain(nCallId, 0.0);
    }
}

void CSpeaker::OnEnd(int nCallId)
{
    // Whichever of hang-up and call end comes second finds no entry, so Close is queued once.
    if (m_gains.erase(nCallId) > 0) m_playout.Close(nCallId);
}

void CSpeaker::Stop()
{
    m_playout.Stop();
    m_gains.clear();
}
