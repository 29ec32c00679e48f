// Internal to tolvane-phone: the 1780-byte call record that comes with MSG_REPORT_CONNECT,
// decoded from the bytes of an IPC record (untrusted: any process of this user can send one).
#ifndef TOLVANE_TOOLS_CCALLRECORD_H
#define TOLVANE_TOOLS_CCALLRECORD_H

#include <string>

struct CallRecordInfo {
    int nCallId = -1;
    int nStatus = 0;
    std::string strUrl;  // "group:port"
    std::string strLabel;
    int nTransPort = -1;       // loopback port the stream is relayed to
    std::string strTransAddr;  // loopback address, "127.0.0.1"
    int nPort = 0;             // multicast port
    std::string strAddr;       // multicast group
    int nPayloadType = 0;
    int nPayloadType2 = 0;  // second copy; equal to nPayloadType in every record we send
    int nVoiceConst = 0;    // 3
    int nConst = 0;         // 2
    int nPriority = 0;      // configuration index: lower is more important
};

class CCallRecord {
public:
    // Decodes a record of exactly CALLDATA_SIZE bytes. 0, or -1 (pInfo untouched) for a
    // missing buffer or any other length. Text fields are read up to their NUL or the end of
    // their field, whichever comes first; bytes outside printable ASCII are shown as '?'.
    static int Decode(const unsigned char* pData, int nLen, CallRecordInfo* pInfo);
    // One line for the transcript: status, label, group, loopback, payload type, priority.
    static std::string Describe(const CallRecordInfo& stInfo);
    static const char* StatusName(int nStatus);
};

#endif
