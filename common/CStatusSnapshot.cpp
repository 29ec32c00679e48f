#include "CStatusSnapshot.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// A text field as the record holds it: cut at the field's end whether or not it has a NUL.
template <size_t N>
std::string FieldText(const char (&aField)[N])
{
    return std::string(aField, strnlen(aField, N));
}

std::string Printf(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* pFormat, ...)
{
    char szBuf[512];
    va_list vaArgs;
    va_start(vaArgs, pFormat);
    std::vsnprintf(szBuf, sizeof(szBuf), pFormat, vaArgs);
    va_end(vaArgs);
    return szBuf;
}

std::string JsonString(const std::string& str)
{
    std::string strOut = "\"";
    for (unsigned char c : str) {
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            strOut += Printf("\\u%04x", c);
        } else {
            strOut += static_cast<char>(c);
        }
    }
    return strOut + "\"";
}

// A label value of the Prometheus text format: backslash, quote and newline escaped. Bytes
// outside printable ASCII are written as '?': the format wants UTF-8, which a label from the
// configuration store need not be.
std::string PromLabel(const std::string& str)
{
    std::string strOut;
    for (unsigned char c : str) {
        if (c == '\\' || c == '"') {
            strOut += '\\';
            strOut += static_cast<char>(c);
        } else if (c == '\n') {
            strOut += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            strOut += '?';
        } else {
            strOut += static_cast<char>(c);
        }
    }
    return strOut;
}

std::string GroupText(const TolvaneChannelStatus& stChannel)
{
    return FieldText(stChannel.szGroup) + ":" + std::to_string(stChannel.nPort);
}

double AgoSeconds(const TolvaneStatusHeader& stHeader, int64_t nMs)
{
    return nMs == 0 ? -1.0 : static_cast<double>(stHeader.nNowMs - nMs) / 1000.0;
}

void CountersJson(std::string* pOut, const TolvaneStatusCounters& st)
{
    *pOut += Printf("\"received\": %" PRId64 ", \"received_bytes\": %" PRId64
                    ", \"relayed\": %" PRId64 ", \"relayed_bytes\": %" PRId64,
                    st.nReceived, st.nReceivedBytes, st.nRelayed, st.nRelayedBytes);
    *pOut += ", \"refused\": {";
    for (int k = 0; k < TOLVANE_REFUSED_REASONS; ++k) {
        const char* pName = CStatusSnapshot::RefusalName(k);
        if (pName == nullptr) continue;
        *pOut += Printf("%s\"%s\": %" PRId64, k == 0 ? "" : ", ", pName, st.anRefused[k]);
    }
    *pOut += Printf("}, \"not_rtp\": %" PRId64 ", \"gaps\": %" PRId64 ", \"lost\": %" PRId64
                    ", \"duplicates\": %" PRId64 ", \"late\": %" PRId64,
                    st.nNotRtp, st.nGaps, st.nLost, st.nDuplicate, st.nLate);
}

}  // namespace

const char* CStatusSnapshot::StateName(int nState)
{
    switch (nState) {
        case TOLVANE_STATE_LISTENING: return "listening";
        case TOLVANE_STATE_NOT_OPEN: return "not-open";
        case TOLVANE_STATE_INCOMING: return "incoming";
        case TOLVANE_STATE_TALKING: return "talking";
        case TOLVANE_STATE_HELD: return "held";
        case TOLVANE_STATE_HUNG_UP: return "hung-up";
        default: return "unknown";
    }
}

const char* CStatusSnapshot::RefusalName(int nReason)
{
    switch (nReason) {
        case TOLVANE_REFUSED_SIZE: return "size";
        case TOLVANE_REFUSED_SOURCE: return "source";
        case TOLVANE_REFUSED_AUTH: return "authentication";
        default: return nullptr;
    }
}

void CStatusSnapshot::Clear()
{
    m_bHeader = false;
    m_stHeader = {};
    m_vChannels.clear();
}

int CStatusSnapshot::Add(const unsigned char* pData, int nLen, std::string* pError)
{
    auto fnFail = [pError](const std::string& strWhy) {
        if (pError != nullptr) *pError = strWhy;
        return -1;
    };
    if (pData == nullptr || nLen < static_cast<int>(sizeof(TolvaneStatusHeader))) {
        return fnFail("status record too short");
    }
    TolvaneStatusHeader stHeader;
    std::memcpy(&stHeader, pData, sizeof(stHeader));
    if (stHeader.nVersion != TOLVANE_STATUS_VERSION) {
        return fnFail("status record of version " + std::to_string(stHeader.nVersion) +
                      ", this tool reads version " + std::to_string(TOLVANE_STATUS_VERSION));
    }
    if (stHeader.nHeaderSize < static_cast<int>(sizeof(TolvaneStatusHeader)) ||
        stHeader.nChannelSize < static_cast<int>(sizeof(TolvaneChannelStatus)) ||
        stHeader.nChannels < 0 || stHeader.nChannels > TOLVANE_STATUS_MAX_CHANNELS ||
        stHeader.nHeaderSize > nLen) {
        return fnFail("status record with bad sizes");
    }
    const int64_t nNeed = static_cast<int64_t>(stHeader.nHeaderSize) +
                          static_cast<int64_t>(stHeader.nChannels) * stHeader.nChannelSize;
    if (nNeed > nLen) return fnFail("status record shorter than its channels");
    if (stHeader.nFirstIndex != NextIndex()) return fnFail("status record out of order");
    for (int k = 0; k < stHeader.nChannels; ++k) {
        TolvaneChannelStatus stChannel;
        std::memcpy(&stChannel,
                    pData + stHeader.nHeaderSize + static_cast<int64_t>(k) * stHeader.nChannelSize,
                    sizeof(stChannel));
        m_vChannels.push_back(stChannel);
    }
    if (!m_bHeader) {
        m_stHeader = stHeader;
        m_bHeader = true;
    }
    m_stHeader.nTotalChannels = stHeader.nTotalChannels;
    return 0;
}

bool CStatusSnapshot::IsComplete() const
{
    return m_bHeader && NextIndex() >= m_stHeader.nTotalChannels;
}

std::string CStatusSnapshot::Table() const
{
    std::string strOut = Printf("%-16s %-22s %-9s %-15s %10s %8s %9s %9s\n", "LABEL", "GROUP",
                                "STATE", "SENDER", "DATAGRAMS", "LOSS", "JITTER", "LAST");
    for (const TolvaneChannelStatus& st : m_vChannels) {
        const TolvaneStatusCounters& c = st.stCounters;
        const int64_t nExpected = c.nReceived - c.nNotRtp - c.nDuplicate + c.nLost;
        const double dLoss = nExpected > 0 ? 100.0 * static_cast<double>(c.nLost) / nExpected : 0;
        const double dAgo = AgoSeconds(m_stHeader, st.nLastDatagramMs);
        const std::string strSender = FieldText(st.szSender);
        std::string strLabel = FieldText(st.szLabel);
        if (strLabel.empty()) strLabel = "-";
        strOut += Printf("%-16s %-22s %-9s %-15s %10" PRId64 " %7.1f%% %7.1fms %9s\n",
                         strLabel.c_str(), GroupText(st).c_str(), StateName(st.nState),
                         strSender.empty() ? "-" : strSender.c_str(), c.nReceived, dLoss,
                         st.nJitterUs / 1000.0, dAgo < 0 ? "never" : Printf("%.1fs", dAgo).c_str());
    }
    return strOut;
}

std::string CStatusSnapshot::Json() const
{
    std::string strOut = Printf("{\"version\": %d, \"uptime_s\": %.3f, \"wall_ms\": %" PRId64
                                ", \"channels_total\": %d, \"total\": {",
                                m_stHeader.nVersion,
                                static_cast<double>(m_stHeader.nNowMs - m_stHeader.nStartMs) / 1000,
                                m_stHeader.nWallMs, m_stHeader.nTotalChannels);
    CountersJson(&strOut, m_stHeader.stTotal);
    strOut += "}, \"channels\": [";
    for (size_t k = 0; k < m_vChannels.size(); ++k) {
        const TolvaneChannelStatus& st = m_vChannels[k];
        strOut += k == 0 ? "\n  {" : ",\n  {";
        strOut += Printf("\"index\": %d, \"priority\": %d, \"label\": ", st.nIndex, st.nPriority);
        strOut += JsonString(FieldText(st.szLabel));
        strOut += ", \"group\": " + JsonString(GroupText(st));
        // Why the listen socket could not be opened, in words ("" when it opened).
        strOut += ", \"open_error\": " +
                  JsonString(st.nOpenErrno != 0 ? std::strerror(st.nOpenErrno) : "");
        strOut += Printf(
            ", \"state\": \"%s\", \"open_errno\": %d, \"call_id\": %d, "
            "\"call_status\": %d, \"loopback_port\": %d, \"sender\": ",
            StateName(st.nState), st.nOpenErrno, st.nCallId, st.nCallStatus, st.nTransPort);
        strOut += JsonString(FieldText(st.szSender));
        strOut += Printf(
            ", \"ssrc\": %u, \"payload_type\": %d, \"clock_rate\": %d, "
            "\"jitter_ms\": %.3f, \"call_start_ago_s\": %.3f, "
            "\"last_datagram_ago_s\": %.3f, ",
            st.nSsrc, st.nPayloadType, st.nClockRate, st.nJitterUs / 1000.0,
            AgoSeconds(m_stHeader, st.nCallStartMs), AgoSeconds(m_stHeader, st.nLastDatagramMs));
        CountersJson(&strOut, st.stCounters);
        strOut += "}";
    }
    strOut += m_vChannels.empty() ? "]}\n" : "\n]}\n";
    return strOut;
}

std::string CStatusSnapshot::Prometheus() const
{
    struct Counter {
        const char* pName;
        const char* pHelp;
        int64_t TolvaneStatusCounters::*pField;
    };
    static const Counter s_aCounters[] = {
        {"datagrams_received", "Datagrams taken from the channel's listen socket.",
         &TolvaneStatusCounters::nReceived},
        {"received_bytes", "Bytes of the datagrams received.",
         &TolvaneStatusCounters::nReceivedBytes},
        {"datagrams_relayed", "Datagrams sent on to the phone's loopback port.",
         &TolvaneStatusCounters::nRelayed},
        {"relayed_bytes", "Bytes of the datagrams relayed.", &TolvaneStatusCounters::nRelayedBytes},
        {"datagrams_not_rtp", "Datagrams received without an RTP version 2 header.",
         &TolvaneStatusCounters::nNotRtp},
        {"sequence_gaps", "Forward jumps in the RTP sequence number.",
         &TolvaneStatusCounters::nGaps},
        {"datagrams_lost", "RTP sequence numbers never received.", &TolvaneStatusCounters::nLost},
        {"datagrams_duplicate", "RTP sequence numbers received again.",
         &TolvaneStatusCounters::nDuplicate},
        {"datagrams_late", "RTP datagrams older than one received before (reordered).",
         &TolvaneStatusCounters::nLate},
    };
    std::vector<std::string> vLabels;
    for (const TolvaneChannelStatus& st : m_vChannels) {
        vLabels.push_back(Printf("channel=\"%d\",group=\"%s\",label=\"", st.nIndex,
                                 PromLabel(GroupText(st)).c_str()) +
                          PromLabel(FieldText(st.szLabel)) + "\"");
    }
    std::string strOut;
    for (const Counter& c : s_aCounters) {
        strOut += Printf(
            "# HELP tolvane_channel_%s_total %s\n# TYPE tolvane_channel_%s_total "
            "counter\n",
            c.pName, c.pHelp, c.pName);
        for (size_t k = 0; k < m_vChannels.size(); ++k) {
            strOut += Printf("tolvane_channel_%s_total{", c.pName) + vLabels[k] +
                      Printf("} %" PRId64 "\n", m_vChannels[k].stCounters.*c.pField);
        }
    }
    strOut +=
        "# HELP tolvane_channel_datagrams_refused_total Datagrams refused, by reason.\n"
        "# TYPE tolvane_channel_datagrams_refused_total counter\n";
    for (size_t k = 0; k < m_vChannels.size(); ++k) {
        for (int nReasonIdx = 0; nReasonIdx < TOLVANE_REFUSED_REASONS; ++nReasonIdx) {
            if (RefusalName(nReasonIdx) == nullptr) continue;
            strOut += "tolvane_channel_datagrams_refused_total{" + vLabels[k] +
                      Printf(",reason=\"%s\"} %" PRId64 "\n", RefusalName(nReasonIdx),
                             m_vChannels[k].stCounters.anRefused[nReasonIdx]);
        }
    }
    strOut +=
        "# HELP tolvane_channel_state What the channel is doing (1 for its state).\n"
        "# TYPE tolvane_channel_state gauge\n";
    for (size_t k = 0; k < m_vChannels.size(); ++k) {
        for (int s = TOLVANE_STATE_LISTENING; s <= TOLVANE_STATE_HUNG_UP; ++s) {
            strOut += "tolvane_channel_state{" + vLabels[k] +
                      Printf(",state=\"%s\"} %d\n", StateName(s), m_vChannels[k].nState == s);
        }
    }
    strOut +=
        "# HELP tolvane_channel_jitter_seconds RFC 3550 interarrival jitter of the last "
        "stream.\n# TYPE tolvane_channel_jitter_seconds gauge\n";
    for (size_t k = 0; k < m_vChannels.size(); ++k) {
        strOut += "tolvane_channel_jitter_seconds{" + vLabels[k] +
                  Printf("} %.6f\n", m_vChannels[k].nJitterUs / 1e6);
    }
    strOut +=
        "# HELP tolvane_channel_last_datagram_age_seconds Time since the last datagram "
        "(-1: none yet).\n# TYPE tolvane_channel_last_datagram_age_seconds gauge\n";
    for (size_t k = 0; k < m_vChannels.size(); ++k) {
        strOut += "tolvane_channel_last_datagram_age_seconds{" + vLabels[k] +
                  Printf("} %.3f\n", AgoSeconds(m_stHeader, m_vChannels[k].nLastDatagramMs));
    }
    strOut += Printf(
        "# HELP tolvane_channels Channels in the listen list.\n"
        "# TYPE tolvane_channels gauge\ntolvane_channels %d\n"
        "# HELP tolvane_datagrams_received_total Datagrams received on every "
        "channel since the start.\n# TYPE tolvane_datagrams_received_total counter\n"
        "tolvane_datagrams_received_total %" PRId64
        "\n"
        "# HELP tolvane_datagrams_relayed_total Datagrams relayed on every channel "
        "since the start.\n# TYPE tolvane_datagrams_relayed_total counter\n"
        "tolvane_datagrams_relayed_total %" PRId64
        "\n"
        "# HELP tolvane_uptime_seconds Time since the receiver's counters began.\n"
        "# TYPE tolvane_uptime_seconds gauge\ntolvane_uptime_seconds %.3f\n",
        m_stHeader.nTotalChannels, m_stHeader.stTotal.nReceived, m_stHeader.stTotal.nRelayed,
        static_cast<double>(m_stHeader.nNowMs - m_stHeader.nStartMs) / 1000);
    return strOut;
}
