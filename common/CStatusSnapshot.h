// Internal to tolvaned and tolvanectl (never part of the library): the status of the receiver
// as one MSG_REPORT_STATUS record or more describe it (tolvane/tolvane.h), checked and copied
// out of the records, and the three ways it is written out: a table for people, JSON for
// scripts, and the Prometheus text format for node_exporter's textfile collector.
#ifndef TOLVANE_COMMON_CSTATUSSNAPSHOT_H
#define TOLVANE_COMMON_CSTATUSSNAPSHOT_H

#include <string>
#include <vector>

#include "tolvane/tolvane.h"

class CStatusSnapshot {
public:
    // Takes one record's data (nLen bytes: the record without its 20-byte IPC header). The
    // first record sets the header; later ones must be of the same version and append the
    // channels that follow those already taken. 0 taken; -1 with a reason in *pError for a
    // record that is short, of another version, has sizes below this build's, or does not hold
    // the channels it counts (nothing is taken from it). Texts are cut at their field's end.
    int Add(const unsigned char* pData, int nLen, std::string* pError);
    // True once channels up to the listen list's end have been taken.
    bool IsComplete() const;
    // The listen index the next query asks from.
    int NextIndex() const { return static_cast<int>(m_vChannels.size()); }
    void Clear();

    const TolvaneStatusHeader& Header() const { return m_stHeader; }
    const std::vector<TolvaneChannelStatus>& Channels() const { return m_vChannels; }

    // One row per channel: label, group:port, state, sender, datagrams, loss, jitter in ms,
    // last datagram ago.
    std::string Table() const;
    std::string Json() const;
    // Metric names in node_exporter's conventions (tolvane_channel_..._total with the labels
    // channel, group and label).
    std::string Prometheus() const;

    static const char* StateName(int nState);
    static const char* RefusalName(int nReason);

private:
    bool m_bHeader = false;
    TolvaneStatusHeader m_stHeader = {};
    std::vector<TolvaneChannelStatus> m_vChannels;
};

#endif
