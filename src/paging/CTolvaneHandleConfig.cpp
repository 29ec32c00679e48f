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
// left) and gets a new call id and loopback port; it keeps its call status and its
// source-address list unless the reload closed its relay socket (then it is left idle, so that
// the page in progress is reported again); a removed or changed entry has its listen socket
// closed; every relay socket is closed; every control socket is opened again for the new list. An
// entry whose source filter alone changed counts as unchanged, and its socket is joined again.
#include "CTolvaneHandle.h"

#include "CModelCall.h"
#include "CPagingChannel.h"
#include "LogTag.h"
#include "tolvane/tolvane.h"
#include "zulog.h"

namespace {

// The listen sockets of the channels whose relay socket the reload is about to close, so that
// those channels can be found again in the new list (a carried-over node keeps its listen
// socket, and a descriptor names one socket only).
struct RelayedChannels {
    int32_t aListenFd[CModelCall::kMaxListenNodes];
    int32_t nCount = 0;
    bool Contains(int32_t nFd) const
    {
        for (int32_t k = 0; k < nCount; ++k) {
            if (aListenFd[k] == nFd) return true;
        }
        return false;
    }
};

// Tells the phone that every call whose relay socket is open is over, and notes those channels
// in pRelayed. Each such socket is closed by the reload that follows (the last list's relay
// sockets are all closed), and the channel's call id does not survive it: without this report
// the phone would keep a call that no command can reach any more. Runs before LoadConfig, while
// the current list still carries the old call ids; nothing is relayed in between, since the
// resource lock is held throughout. Its lines are OnConfigChanged's.
// Not analysed, as the handle's locks are private to it; REQUIRES: pHandle's resource lock
// held (its one caller, OnConfigChanged, holds it).
void ReportOpenCallsGone(CTolvaneHandle* pHandle, CModelCall* pModelCall,
                         RelayedChannels* pRelayed) TOLVANE_NO_THREAD_SAFETY_ANALYSIS
{
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        if (pModelCall->GetTransSocketFd(i) < 0) continue;
        int32_t nListenFd = pModelCall->GetSocketFd(i);
        if (nListenFd >= 0 && pRelayed->nCount < CModelCall::kMaxListenNodes) {
            pRelayed->aListenFd[pRelayed->nCount++] = nListenFd;
        }
        int32_t nCallId = pModelCall->GetCallId(i);
        zu_log_debug(TOLVANE_LOG_PREFIX "Report disconnect, callid = %d", "OnConfigChanged",
                     __LINE__, nCallId);
        pHandle->SendMsgToPhone(MSG_REPORT_DISCONNECT, nCallId, 0, nullptr, 0);
    }
}

// A carried-over channel whose relay socket the reload closed is left as an idle channel
// would be. Kept with its status and its senders, it would drop the rest of the page in
// progress (no relay socket, sender known, not idle) until the stream fell silent; idle, the
// page's next datagram reports the call again under the channel's new call id and loopback
// port. A channel that had no relay socket (a hung-up call) keeps both: its page stays ended.
void ResetRelayedChannels(CModelCall* pModelCall, const RelayedChannels& stRelayed)
{
    if (stRelayed.nCount == 0) return;
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        int32_t nListenFd = pModelCall->GetSocketFd(i);
        if (nListenFd < 0 || !stRelayed.Contains(nListenFd)) continue;
        pModelCall->SetCallStatus(pModelCall->GetCallId(i), CALL_STATUS_IDLE);
        pModelCall->ResetSrcAddr(i);
    }
}

}  // namespace

// REQUIRES: resource lock held. 0 when nSection is neither CFG_SECTION_MULTICAST nor
// CFG_SECTION_NETWORK (nothing done) and after a reload or a refresh of the listen sockets; -1
// when a singleton is missing (nothing changed).
int32_t CTolvaneHandle::OnConfigChanged(int32_t nSection)
{
    if (nSection == CFG_SECTION_NETWORK) {
        int32_t nResult = RefreshListen();
        CPagingChannel oChannel;
        if (oChannel.Attach(TOLVANE_LOG_TAG) == 0) oChannel.ReopenControl(&m_oControl, -1);
        m_oListenWake.Signal();
        return nResult;
    }
    if (nSection != CFG_SECTION_MULTICAST) return 0;

    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    CModelCall* pModelCall = oChannel.Model();

    RelayedChannels stRelayed;
    ReportOpenCallsGone(this, pModelCall, &stRelayed);
    pModelCall->LoadConfig();
    pModelCall->UpdateListSmart();
    ResetRelayedChannels(pModelCall, stRelayed);
    // Every relay socket, and the listen socket of every entry not carried over. A failed close
    // is not acted on; the node is freed with the last list all the same.
    for (int32_t i = 0; pModelCall->IsValidLastIndex(i) == 1; ++i) oChannel.CloseLast(i);
    pModelCall->DestoryLastListenList();
    // An entry that changed only its source filter kept its listen socket (and its page): join
    // it to the new senders.
    for (int32_t i = 0; pModelCall->IsValidIndex(i) == 1; ++i) {
        if (pModelCall->TakeSourcesChanged(i) == 1) oChannel.RejoinListen(i, TOLVANE_LOG_TAG);
    }
    // New and changed entries, and entries whose socket could not be opened at an earlier load,
    // as far as whole channels fit the descriptors.
    int32_t nFit = 0;
    oChannel.OpenChannelsThatFit(TOLVANE_LOG_TAG, nullptr, m_oControl.Count(), &nFit);
    const int32_t nChannels = pModelCall->GetListenDataListSize();
    if (nFit < nChannels) {
        zu_log_warn(TOLVANE_LOG_PREFIX
                    "%d of %d channels can be served: raise the descriptor limit",
                    TOLVANE_LOG_HERE, nFit, nChannels);
    }
    // The control sockets follow the new list's indices and addresses, for the channels that fit.
    oChannel.ReopenControl(&m_oControl, nFit);
    m_oListenWake.Signal();

    // Restarting the count makes the first listen check come about one second after the reload.
    KillTimer(TIMER_CHECK_LISTEN);
    SetTimer(TIMER_CHECK_LISTEN, kCheckListenTicks);
    return 0;
}
