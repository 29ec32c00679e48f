// Internal to tolvane-phone: the phone's call handling. Records from the daemon arrive on the
// IPC service's thread and are only queued there (OnIpcRecord, under m_oMutex); everything else
// (decoding, the calls, their sockets and files, the policy, the commands) runs on the one
// thread that calls Run. The transcript goes to the FILE given at construction, one line per
// event, flushed at once; with --play the playout thread writes lines too (Say is locked).
#ifndef TOLVANE_TOOLS_CPHONE_H
#define TOLVANE_TOOLS_CPHONE_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CGhostWatch.h"
#include "CPagePolicy.h"
#include "CPhoneCall.h"
#include "CPhoneOptions.h"
#include "CQuietWatch.h"
#include "CRecordBudget.h"
#include "CSpeaker.h"

struct IPC_MSG;

class CPhone {
public:
    CPhone(const PhoneOptions& stOptions, FILE* pOut);
    ~CPhone();
    CPhone(const CPhone&) = delete;
    CPhone& operator=(const CPhone&) = delete;

    // Joins the IPC service as IPC_ID_PHONE. 0, or -1 with a reason in *pError.
    int Start(std::string* pError);
    // Serves until "quit" on nInputFd (-1: no commands; end of input only stops reading it)
    // or until nSignalFd (a signalfd, -1 for none) becomes readable. 0.
    int Run(int nInputFd, int nSignalFd);
    // Leaves the IPC service, then ends every open call with its summary. Safe to call twice.
    void Shutdown();

    // One whole IPC record (header and data) as received. Main thread.
    void HandleRecord(const std::vector<uint8_t>& vRecord);
    // One command line. false for "quit". Main thread.
    bool HandleCommand(const std::string& strLine);

private:
    static void OnIpcRecord(IPC_MSG* pMsg, void* pCtx);
    void DrainInbox();
    void OnConnect(int nCallId, const uint8_t* pData, int nLen);
    void OnDisconnect(int nCallId);
    // Ends a call here (file closed, summary printed); with bStartNext, the policy may then
    // start the next one.
    void EndCall(int nCallId, const char* pHow, bool bStartNext = true);
    void Execute(const std::vector<PolicyCommand>& vCommands, const char* pWhy);
    // Sends a command to the library and keeps the ghost watch in step with it.
    int Send(int nMsgId, int nCallId, const char* pVerb, const char* pWhy);
    // Ends, with a hang-up, every played call that has been silent for the ghost timeout.
    void EndSilentCalls();
    // Once a second: when the socket of IPC id 1 has been removed (a restart of the daemon's
    // service makes its runtime directory anew), registers the id again, so that the phone
    // hears the daemon again without a restart of its own.
    void KeepIpcId();
    bool SocketPresent() const;
    // The held page plays as soon as the page that holds it has gone quiet (--resume-after),
    // and is held again when that page sounds again before its end.
    void OnSound(int nCallId);
    void YieldIfQuiet();
    // The poll timeout the quiet watch needs, in ms; -1 when it needs none.
    int MillisToQuiet() const;
    int DefaultCall(const std::string& strVerb) const;
    void Say(const char* pFormat, ...) __attribute__((format(printf, 2, 3)));

    PhoneOptions m_stOptions;
    FILE* m_pOut;
    bool m_bAuto;
    bool m_bRegistered = false;
    double m_dSocketChecked = 0.0;  // when KeepIpcId last looked
    int m_nEventFd = -1;
    double m_dStart = 0.0;
    int m_nSerial = 0;

    std::mutex m_oMutex;                         // guards m_dqInbox only
    std::deque<std::vector<uint8_t>> m_dqInbox;  // records queued by the IPC thread

    std::map<int, std::unique_ptr<CPhoneCall>> m_mapCalls;  // by call id
    CPagePolicy m_oPolicy;
    CGhostWatch m_oGhosts;
    CQuietWatch m_oQuiet;
    CRecordBudget m_oBudget;  // the out folder's bound, shared by every call's recording
    std::mutex m_oSayMutex;   // one transcript line at a time (the playout thread says too)
    CSpeaker m_oSpeaker;      // after m_oSayMutex: its thread may Say until it is stopped
};

#endif
