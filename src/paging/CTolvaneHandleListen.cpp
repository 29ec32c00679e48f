// Internal: the listen loop and the packet relay, paging handlers of CTolvaneHandle.
//
// ProcessListen is the body of the ListenHandle thread: one wait of at most 1.2 s covers the
// listen sockets of every channel, and each outcome goes to a handler (ready sockets, time-out,
// error). The thread holds the resource lock at all times except during that wait and the
// 200-ms pause taken when no listen socket is open; a phone command or a reload therefore
// always falls between two passes, and a channel's state does not change while a handler runs.
//
// OnListenEventRecvData takes one datagram from each ready channel and decides, from the
// channel's state read before the receive, whether it opens a new call (relay socket opened,
// sender listed, MSG_REPORT_CONNECT with the channel's record), is relayed to the
// channel's loopback port (the phone has read the call), or is dropped. A call opens only once
// its report has reached the phone; until then every datagram of the page tries again.
//
// The work of a pass follows the datagrams, not the configuration: the read set is kept built
// by the model and only copied per pass, the pass visits the channels whose socket the wait
// reported ready (in list order, as a walk over every index would), and a relayed datagram
// costs one receive and one send with nothing converted: the sender's address comes as a number
// (compared with the call's talker) and is turned into text only while a new call may open, and
// the loopback destination is kept as a socket address.
//
// A channel's guards act here, before a datagram counts as life: on a keyed channel it must
// authenticate (CSrtpSession) and is relayed decrypted; while a call is open only its talker,
// the sender that opened it, is heard. Each refusal goes to OnRefusedDatagram.
#include "CTolvaneHandle.h"

#include <errno.h>
#include <sys/select.h>
#include <sys/time.h>

#include "AddrText.h"
#include "CLogLimiter.h"
#include "CModelCall.h"
#include "CPagingChannel.h"
#include "CSocketHandle.h"
#include "CSrtpSession.h"
#include "LogTag.h"
#include "RefusedDatagram.h"
#include "tolvane/tolvane.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// The largest UDP payload over IPv4. A datagram is relayed whole, never cut: a sender's
// packetisation above 1 KiB (ffmpeg's default RTP packets are 1036 bytes) must reach the phone
// unchanged. The buffer lives on the listen thread's stack and is reused for every datagram.
const int32_t kRecvBufSize = 65507;
const int32_t kIdlePauseUs = 200000;

// A sender on the network sets the rate of these: one receive and one relay per datagram.
CLogLimiter g_cRecvFailedLog;
CLogLimiter g_cRelayFailedLog;

// The wake descriptor's bit, set, tested and cleared in place: the checked FD_SET and FD_ISSET
// of a fortified build make a call per use, and CListenWake has made sure that its descriptor
// lies below FD_SETSIZE. Bit d % 8 of byte d / 8 is the platform's layout of the set.
void SetWakeBit(fd_set* pSet, int32_t nFd, bool bOn)
{
    unsigned char* pByte = reinterpret_cast<unsigned char*>(pSet) + nFd / 8;
    const unsigned char nBit = static_cast<unsigned char>(1u << (nFd % 8));
    *pByte = bOn ? static_cast<unsigned char>(*pByte | nBit)
                 : static_cast<unsigned char>(*pByte & ~nBit);
}

bool IsWakeBitSet(const fd_set* pSet, int32_t nFd)
{
    return (reinterpret_cast<const unsigned char*>(pSet)[nFd / 8] >> (nFd % 8)) & 1;
}

// A waited-on descriptor closed by a reload between the building of the read set and the wait
// (EBADF), or a signal (EINTR), ends the wait without telling anything about the streams. Such a
// failure is not handed to the error handler, which would end every call: the set is built again
// and the wait repeated.
bool IsWaitToRepeat(int nErrno)
{
    return nErrno == EINTR || nErrno == EBADF;
}

// A descriptor that stays bad (a node naming a socket that is gone) would make every wait fail
// at once; from the second such failure in a row the loop pauses before it waits again.
CLogLimiter g_cBadSetLog(1);

// A channel's state as read before its datagram is received, in the order of the fields. The
// status is used for both decisions of the pass, also after a new call has rebuilt the
// channel's record. The texts are not copied: the group text is the node's own, and the
// loopback destination is the node's socket address (NULL while its port is negative; the send
// then takes the text path, which refuses that port).
// The model's fields (nTransSocket -1 when no relay socket is open; nTransPort taken from the
// pool if missing) are read from one lookup of the node.
struct ChannelSnapshot : CModelCall::ListenChannel {};

// REQUIRES: IsValidIndex(nIndex) has just returned 1, so that every read is answered from the
// cursor.
void ReadSnapshot(CModelCall* pModelCall, int32_t nIndex, ChannelSnapshot* pSnap)
{
    pModelCall->ReadListenChannel(nIndex, pSnap);
}

// Relays one datagram to the channel's loopback destination. The text path is kept for a
// channel without a destination (no loopback port), so that it is refused as before.
int32_t SendToLoopback(CSocketHandle* pSocketHandle, CModelCall* pModelCall, int32_t nIndex,
                       const ChannelSnapshot& stSnap, int32_t nTransSocket, const void* pBuf,
                       int32_t nLen)
{
    if (stSnap.pTransDest != nullptr) {
        return pSocketHandle->SendTransDataTo(stSnap.nProtocol, nTransSocket, stSnap.pTransDest,
                                              pBuf, nLen);
    }
    char szTransAddr[kAddrTextSize];
    zu_memset(szTransAddr, 0, sizeof(szTransAddr));
    pModelCall->GetTransAddr(nIndex, szTransAddr, kAddrTextSize);
    return pSocketHandle->SendTransData(stSnap.nProtocol, nTransSocket, szTransAddr, kAddrTextSize,
                                        stSnap.nTransPort, pBuf, nLen);
}

}  // namespace

// Body of the ListenHandle thread. -1 in every case: once the run flag has been cleared, and
// when a singleton is missing (then the loop is not entered and the run flag is not touched).
// No socket is closed here.
int32_t CTolvaneHandle::ProcessListen()
{
    CModelCall* pModelCall = CModelCall::GetInstance();
    CSocketHandle* pSocketHandle = CSocketHandle::GetInstance();
    if (pModelCall == nullptr || pSocketHandle == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }

    fd_set stReadSet;
    struct timeval stTimeout;
    FD_ZERO(&stReadSet);
    zu_memset(&stTimeout, 0, sizeof(stTimeout));

    // The wake descriptor joins every wait, so that a reload or a network refresh ends the wait
    // and the next pass waits on the new set of listen sockets (see CListenWake.h).
    const int32_t nWakeFd = m_oListenWake.Fd();
    int32_t nBadSetWaits = 0;
    ResLock();
    SetRunFlag(1);
    while (GetRunFlag() != 0) {
        int32_t nMaxFd = pModelCall->BuildFdSets(&stReadSet, nullptr, nullptr);
        // Count() first, inline: without control sockets the call would cost every pass for
        // nothing.
        if (nMaxFd >= 0 && m_oControl.Count() > 0) m_oControl.AddToSet(&stReadSet, &nMaxFd);
        // Given up for the wait and the idle pause only: every path back to the loop's head
        // takes it again, which the thread-safety analysis checks (ResLock, ResUnlock).
        ResUnlock();
        if (nMaxFd < 0) {
            m_oListenWake.Pause(kIdlePauseUs);
            ResLock();
            continue;
        }
        if (nWakeFd >= 0) {
            SetWakeBit(&stReadSet, nWakeFd, true);
            if (nWakeFd > nMaxFd) nMaxFd = nWakeFd;
        }
        int32_t nReady =
            pSocketHandle->WaitForEvent(&stReadSet, nullptr, nullptr, nMaxFd, &stTimeout);
        if (nReady < 0 && IsWaitToRepeat(errno)) {
            const int nErrno = errno;
            if (nErrno == EBADF && ++nBadSetWaits > 1) {
                if (g_cBadSetLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
                    zu_log_warn(TOLVANE_LOG_PREFIX "Wait refused a listen socket, errno %d",
                                TOLVANE_LOG_HERE, nErrno);
                }
                m_oListenWake.Pause(kIdlePauseUs);
            }
            ResLock();
            continue;
        }
        nBadSetWaits = 0;
        ResLock();
        FlushReportsSoon();
        if (nWakeFd >= 0 && nReady > 0 && IsWakeBitSet(&stReadSet, nWakeFd)) {
            // Drained under the resource lock before the next BuildFdSets: a change made after
            // this point signals again and ends the next wait. A wake-up alone is neither a
            // datagram nor a time-out: no handler runs for it.
            m_oListenWake.Drain();
            SetWakeBit(&stReadSet, nWakeFd, false);
            if (--nReady == 0) continue;
        }
        // Control datagrams are no stream datagrams: they leave the ready count, and a wait
        // that only they ended runs neither the pass nor the time-out (the listen checks still
        // end a silent channel). They are handled after the pass's stream datagrams: the last
        // datagrams of a page come before its stop.
        int32_t nControlReady = 0;
        if (nReady > 0 && m_oControl.Count() > 0) {
            nControlReady = m_oControl.CountReady(&stReadSet);
            nReady -= nControlReady;
        }
        if (nReady > 0) {
            OnListenEventRecvData(pModelCall, pSocketHandle, &stReadSet);
        } else if (nReady == 0 && nControlReady == 0) {
            OnListenEventTimeout(&stReadSet, nullptr, nullptr);
        } else if (nReady < 0) {
            OnListenEventError(&stReadSet, nullptr, nullptr);
        }
        if (nControlReady > 0) OnListenEventControl(&stReadSet);
    }
    ResUnlock();
    return -1;
}

// ListenHandle thread, resource lock held. pReadSet is the fd_set narrowed by the wait to the
// ready sockets; it may still name sockets that a reload closed (those belong to no current
// channel and are not touched) or a descriptor number a reload reused (the receive then finds
// nothing waiting and returns at once). The channels are those GetReadyIndexes finds, in list
// order: the ones a walk over every index would handle, without the walk. 0 after a pass; -1 when
// pReadSet is NULL or a singleton is missing.
int32_t CTolvaneHandle::OnListenEventRecvData(void* pReadSet, void* pWriteSet, void* pExceptSet)
{
    (void)pWriteSet;
    (void)pExceptSet;
    if (pReadSet == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    CPagingChannel oChannel;
    if (oChannel.Attach(TOLVANE_LOG_TAG) != 0) return -1;
    return OnListenEventRecvData(oChannel.Model(), oChannel.Sockets(),
                                 static_cast<const fd_set*>(pReadSet));
}

int32_t CTolvaneHandle::OnListenEventRecvData(CModelCall* pModelCall, CSocketHandle* pSocketHandle,
                                              const fd_set* pSet)
{
    unsigned char aRecvBuf[kRecvBufSize];
    char szSrcAddr[kAddrTextSize];
    CallData stCallData;
    ChannelSnapshot stSnap;
    int32_t aReady[CModelCall::kMaxListenNodes];
    // One clock read for the pass: its datagrams were all waiting when the wait returned.
    const int64_t nNowNs = CChannelStats::NowNs();

    const int32_t nReady = pModelCall->GetReadyIndexes(pSet, aReady, CModelCall::kMaxListenNodes);
    for (int32_t k = 0; k < nReady; ++k) {
        const int32_t i = aReady[k];
        if (pModelCall->IsValidIndex(i) != 1) continue;
        ReadSnapshot(pModelCall, i, &stSnap);
        int32_t nListenSocket = stSnap.nSocket;
        CChannelStats* pStats = stSnap.pStats;

        // The sender comes as a number: it is compared with the call's talker, and converted to
        // text only while no relay socket is open. Only the received bytes are read, so the
        // buffer needs no clearing per datagram.
        uint32_t nFrom = 0;
        int32_t nLen = pSocketHandle->RecvListenDataFrom(stSnap.nProtocol, nListenSocket, aRecvBuf,
                                                         kRecvBufSize, &nFrom);
        if (nLen < 0) {
            if (errno == EMSGSIZE) pStats->OnRefused(CChannelStats::kRefusedSize);
            // Refused sizes land here too: they do not count as life on the channel, so a
            // channel that receives only those is still ended by the listen checks.
            if (g_cRecvFailedLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
                zu_log_warn(TOLVANE_LOG_PREFIX "Recv listendata failed", TOLVANE_LOG_HERE);
            }
            continue;
        }
        // A keyed channel authenticates every datagram before anything else looks at it; what
        // goes on is the decrypted RTP. Neither refusal counts as life on the channel.
        if (stSnap.pSrtp != nullptr && stSnap.pSrtp->Unprotect(aRecvBuf, &nLen) != 0) {
            pStats->OnRefused(CChannelStats::kRefusedAuth);
            OnRefusedDatagram(i, kRefusedNotAuthentic);
            continue;
        }
        // One talker per call: while a call is open only the sender that opened it is heard.
        if (stSnap.nTransSocket >= 0 && nFrom != stSnap.nTalkerAddr) {
            pStats->OnRefused(CChannelStats::kRefusedSource);
            OnRefusedDatagram(i, kRefusedSecondTalker);
            continue;
        }
        pModelCall->ResetRetryCnt(stSnap);
        pStats->OnReceived(aRecvBuf, nLen, nNowNs);

        int32_t nTransSocket = stSnap.nTransSocket;
        if (nTransSocket < 0) {
            zu_strcpy_s(szSrcAddr, kAddrTextSize, CAdapterMuticast::FormatSender(nFrom));
            // A sender already handled on a channel that is not idle is dropped: its call was
            // hung up, or lost its relay socket to a reload, and ends only by silence.
            if (stSnap.nCallStatus != CALL_STATUS_IDLE &&
                pModelCall->IsSrcAddrMatched(i, szSrcAddr, kAddrTextSize, 0) != 0) {
                continue;
            }
            if (IsNetworkValid() == 0) continue;
            char szTransAddr[kAddrTextSize];
            zu_memset(szTransAddr, 0, sizeof(szTransAddr));
            pModelCall->GetTransAddr(i, szTransAddr, kAddrTextSize);
            nTransSocket = pSocketHandle->StartTrans(stSnap.nProtocol, szTransAddr, kAddrTextSize,
                                                     stSnap.nTransPort);
            if (nTransSocket < 0) continue;

            // The report always carries the channel's complete record and its own call id:
            // when the datagram has no readable RTP header (or is empty) the plain copy, with
            // payload type 0, is sent instead. Both copies mark the channel
            // CALL_STATUS_INCOMING.
            zu_memset(&stCallData, 0, sizeof(stCallData));
            if (pModelCall->BuildCallDataByRtp(i, &stCallData, aRecvBuf, nLen) != 0 &&
                pModelCall->BuildCallData(i, &stCallData) != 0) {
                // Only a node without a record gets here; nothing can be reported for it, so
                // the datagram is dropped as if no relay socket could be opened.
                pSocketHandle->CloseTrans(stSnap.nProtocol, nTransSocket);
                continue;
            }

            zu_log_debug(TOLVANE_LOG_PREFIX "Report connect, callid = %d", TOLVANE_LOG_HERE,
                         stSnap.nCallId);
            if (SendMsgToPhone(MSG_REPORT_CONNECT, stCallData.nCallId, 0, &stCallData,
                               CALLDATA_SIZE) != 0) {
                // The phone did not get the report (stopped, busy, restarting). The channel is
                // left as if this datagram had not come: no relay socket, sender not listed,
                // status as before, so the next datagram of the page reports it again.
                pSocketHandle->CloseTrans(stSnap.nProtocol, nTransSocket);
                pModelCall->SetCallStatus(stSnap.nCallId, stSnap.nCallStatus);
                continue;
            }
            pModelCall->SetSrcAddr(i, szSrcAddr, kAddrTextSize, 0);
            pModelCall->SetTransSocketFd(i, nTransSocket);
            pModelCall->SetTalkerAddr(i, nFrom);
            pStats->OnCallOpened(szSrcAddr, nNowNs);
        }

        // The datagram that opens a call is normally not relayed: the phone has not read the
        // call yet. Relaying starts once it has (CALL_STATUS_TALKING).
        if (stSnap.nCallStatus == CALL_STATUS_TALKING) {
            if (SendToLoopback(pSocketHandle, pModelCall, i, stSnap, nTransSocket, aRecvBuf,
                               nLen) >= 0) {
                pStats->OnRelayed(nLen);
            } else if (g_cRelayFailedLog.Admit(ZU_LOG_LEVEL_WARN, TOLVANE_LOG_HERE)) {
                zu_log_warn(TOLVANE_LOG_PREFIX "Send transdata failed", TOLVANE_LOG_HERE);
            }
        }
    }
    return 0;
}
