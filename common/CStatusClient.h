// Internal to tolvaned and tolvanectl (never part of the library): asks the receiver (IPC id 4)
// for its status over our IPC service and waits, bounded, for the MSG_REPORT_STATUS records.
// REQUIRES: ipc_set_dir has been called (between processes). One query at a time per client;
// the receiver callback runs on the IPC service's thread and only hands records over.
#ifndef TOLVANE_COMMON_CSTATUSCLIENT_H
#define TOLVANE_COMMON_CSTATUSCLIENT_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "CStatusSnapshot.h"

class CStatusClient {
public:
    CStatusClient() = default;
    CStatusClient(const CStatusClient&) = delete;
    CStatusClient& operator=(const CStatusClient&) = delete;

    // Registers the first IPC id of nFirstId..nLastId that is free, with this client as its
    // receiver. 0, or -1 with the reason in *pError. Nothing unregisters it but the process's
    // ipc_unregister (which stops every receiver of the process).
    int Register(int nFirstId, int nLastId, std::string* pError);
    int Id() const { return m_nId; }
    // The whole status, one query per record, each answered within nTimeoutMs. 0 with
    // *pSnapshot complete; -1 with the reason in *pError: the receiver is not running (no IPC
    // id 4), did not answer in time, or sent a record that does not check.
    int Query(CStatusSnapshot* pSnapshot, int nTimeoutMs, std::string* pError);
    // Sends a phone command (MSG_HANGUP_CALL, MSG_HOLD_CALL, MSG_RESUME_CALL) for nCallId to
    // IPC id 4 from this client's id. 0 sent, -1 with the reason in *pError.
    int SendCommand(int nMsgId, int nCallId, std::string* pError);

private:
    static void OnRecord(IPC_MSG* pMsg, void* pCtx);
    // The failure of a send to IPC id 4, from errno.
    static std::string SendError(const char* pWhat);

    int m_nId = -1;
    std::mutex m_oMutex;  // guards the three fields below
    std::condition_variable m_oCond;
    int m_nAwaitFirst = -1;  // first index of the record awaited, -1 none
    bool m_bAnswered = false;
    std::vector<unsigned char> m_vAnswer;
};

#endif
