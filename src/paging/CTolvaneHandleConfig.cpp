// Internal: configuration load and reload, a paging handler of CTolvaneHandle.
//
// OnConfigChanged turns section CFG_SECTION_MULTICAST of the configuration store into open
// listen sockets. It runs on the MsgHandle thread with the resource lock held (OnMessage), so
// no handler of the listen loop runs meanwhile; the loop may still be waiting on a read set
// filled before the reload. The reload ends that wait (CListenWake), so that a new channel is
// heard and a closed socket released at once; the receive never blocks all the same, since the
// loop can already be past its wait with a descriptor number the reload reused.
//
// What a reload does to a channel: an unchanged entry keeps its listen socket (the group is not
// left), its call status and its source-address list, and gets a new call id and loopback
// port; a removed or changed entry has its listen socket closed; every relay socket is closed.
#include "CTolvaneHandle.h"

#include "CModelCall.h"
#include "CSocketHandle.h"
#include "tolvane/tolvane.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// Tells the phone that every call whose relay socket is open is over. Each such socket is
// closed by the reload that follows (the last list's relay sockets are all closed), and the
// channel's call id does not survive it: without this report the phone would keep a call that
// no command can reach any more. Runs before LoadConfig, while the current list still carries
// the old call ids; nothing is relayed in between, since the resource lock is held throughout.
void ReportOpenCallsGone(CTolvaneHandle* pHandle, CModelCall* pModelCall) {
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        if (pModelCall->GetTransSocketFd(i) < 0) continue;
        int32_t nCallId = pModelCall->GetCallId(i);
        zu_log_debug(TOLVANE_LOG_PREFIX "Report disconnect, callid = %d", "OnConfigChanged",
                     __LINE__, nCallId);
        pHandle->SendMsgToPhone(MSG_REPORT_DISCONNECT, nCallId, 0, NULL, 0);
    }
}

// Closes what the last list still holds open: every relay socket, and the listen socket of
// every entry that UpdateListSmart did not carry over. A failed close is not acted on; the
// node is marked as having no socket all the same (the adapter logs the failure).
void CloseLastList(CModelCall* pModelCall, CSocketHandle* pSocketHandle) {
    char szAddr[32];
    for (int32_t i = 0; pModelCall->IsValidLastIndex(i) == 1; ++i) {
        int32_t nSocket = pModelCall->GetLastSocketFd(i);
        int32_t nTransSocket = pModelCall->GetLastTransSocketFd(i);
        int32_t nProtocol = pModelCall->GetLastProtocol(i);
        if (nTransSocket >= 0) {
            pSocketHandle->CloseTrans(nProtocol, nTransSocket);
            pModelCall->SetLastTransSocketInvalid(i);
        }
        if (nSocket >= 0) {
            int32_t nPort = pModelCall->GetLastPort(i);
            zu_memset(szAddr, 0, sizeof(szAddr));
            pModelCall->GetLastAddr(i, szAddr, sizeof(szAddr));
            pSocketHandle->CloseListen(nProtocol, nSocket, szAddr, sizeof(szAddr), nPort);
            pModelCall->SetLastSocketInvalid(i);
        }
    }
}

// Opens a listen socket for every current node that has none: new and changed entries, and
// entries whose socket could not be opened at an earlier load.
void OpenMissingListen(CModelCall* pModelCall, CSocketHandle* pSocketHandle) {
    char szAddr[32];
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        if (pModelCall->GetSocketFd(i) >= 0) continue;
        int32_t nProtocol = pModelCall->GetProtocol(i);
        int32_t nPort = pModelCall->GetPort(i);
        zu_memset(szAddr, 0, sizeof(szAddr));
        pModelCall->GetAddr(i, szAddr, sizeof(szAddr));
        int32_t nSocket = pSocketHandle->StartListen(nProtocol, szAddr, sizeof(szAddr), nPort);
        if (nSocket >= 0) {
            pModelCall->SetSocketFd(i, nSocket);
        } else {
            zu_log_warn(TOLVANE_LOG_PREFIX "Listen %s:%d failed", "OnConfigChanged", __LINE__,
                        szAddr, nPort);
        }
    }
}

}  // namespace

// REQUIRES: resource lock held. 0 when nSection is neither CFG_SECTION_MULTICAST nor
// CFG_SECTION_NETWORK (nothing done) and after a reload or a refresh of the listen sockets; -1
// when a singleton is missing (nothing changed).
int32_t CTolvaneHandle::OnConfigChanged(int32_t nSection) {
    if (nSection == CFG_SECTION_NETWORK) {
        int32_t nResult = RefreshListen();
        m_oListenWake.Signal();
        return nResult;
    }
    if (nSection != CFG_SECTION_MULTICAST) return 0;

    CModelCall* pModelCall = CModelCall::GetInstance();
    CSocketHandle* pSocketHandle = CSocketHandle::GetInstance();
    if (pModelCall == NULL || pSocketHandle == NULL) {
        zu_log_err(TOLVANE_LOG_PREFIX "pModelCall or pSocketHandle is NULL", "OnConfigChanged",
                   __LINE__);
        return -1;
    }

    ReportOpenCallsGone(this, pModelCall);
    pModelCall->LoadConfig();
    pModelCall->UpdateListSmart();
    CloseLastList(pModelCall, pSocketHandle);
    pModelCall->DestoryLastListenList();
    OpenMissingListen(pModelCall, pSocketHandle);
    m_oListenWake.Signal();

    // Restarting the count makes the first listen check come about one second after the reload.
    KillTimer(TIMER_CHECK_LISTEN);
    SetTimer(TIMER_CHECK_LISTEN, 5);
    return 0;
}
