/*
 * Runs the phone: it takes call reports from the IPC service, lets the policy choose the page that
 * plays, and sends the matching read, hold, resume and hang-up commands. OnIpcRecord merely queues
 * a copy of each record and wakes the loop through an event descriptor; Run then drains the queue,
 * the call sockets and the typed commands on its own thread. Start must succeed before Run. A call
 * lives in m_mapCalls from OnConnect to EndCall, and its id is also known to the policy, the two
 * silence watches and the speaker, so EndCall tells them all. Commands to the daemon go through
 * Send, which keeps the ghost watch in step.
 */
#include "CPhone.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sstream>

#include "ipc_host.h"
#include "tolvane/tolvane.h"

namespace {

// Seconds with a fraction from the monotonic clock, so a change of the wall clock neither ends
// calls nor delays a timeout.
double Now()
{
    struct timespec stTime;
    clock_gettime(CLOCK_MONOTONIC, &stTime);
    return stTime.tv_sec + stTime.tv_nsec / 1e9;
}

// Copies the bytes, since the vector's data need not be read through an int32_t pointer. It checks
// no bounds: the caller must know that nOffset + 4 lies within the record.
int32_t GetField(const std::vector<uint8_t>& vRecord, int nOffset)
{
    int32_t n;
    std::memcpy(&n, vRecord.data() + nOffset, sizeof(n));
    return n;
}

const char* VerbOf(PolicyAction eAction)
{
    switch (eAction) {
        case PolicyAction::Read: return "read";
        case PolicyAction::Hold: return "hold";
        default: return "resume";
    }
}

int MsgOf(PolicyAction eAction)
{
    switch (eAction) {
        case PolicyAction::Read: return MSG_READ_CALL;
        case PolicyAction::Hold: return MSG_HOLD_CALL;
        default: return MSG_RESUME_CALL;
    }
}

}  // namespace

CPhone::CPhone(const PhoneOptions& stOptions, FILE* pOut)
    : m_stOptions(stOptions),
      m_pOut(pOut),
      m_bAuto(!stOptions.bManual),
      m_dStart(Now()),
      // Without a loopback socket no datagram can be heard: watching would end every call.
      m_oGhosts(stOptions.bNoAudio ? 0.0 : stOptions.dGhostTimeout),
      // The same: without a loopback socket a page is never heard, so never heard to stop.
      m_oQuiet(stOptions.bNoAudio ? 0.0 : stOptions.dResumeAfter),
      m_oBudget(stOptions.nMaxDirBytes)
{
}

// Shutdown gives up the IPC id before the descriptor is closed, because OnIpcRecord writes to that
// descriptor.
CPhone::~CPhone()
{
    Shutdown();
    if (m_nEventFd >= 0) close(m_nEventFd);
}

int CPhone::Start(std::string* pError)
{
    // Made before ipc_register, since a record may arrive as soon as the id is taken and its
    // callback needs a descriptor to write to.
    m_nEventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_nEventFd < 0) {
        if (pError != nullptr) *pError = std::string("eventfd: ") + std::strerror(errno);
        return -1;
    }
    if (ipc_set_dir(m_stOptions.strIpcDir.empty() ? nullptr : m_stOptions.strIpcDir.c_str()) != 0) {
        if (pError != nullptr) *pError = "cannot use the IPC directory (see the line above)";
        return -1;
    }
    if (ipc_register(IPC_ID_PHONE, &CPhone::OnIpcRecord, this) != 0) {
        if (pError != nullptr) *pError = "cannot register IPC id 1 (is another phone running?)";
        return -1;
    }
    m_bRegistered = true;
    m_dSocketChecked = Now();
    // Recordings already in the output directory matter just when this run can add to them, so the
    // count is skipped without audio or recording.
    if (!m_stOptions.bNoAudio && !m_stOptions.bNoRecord)
        m_oBudget.CountExisting(m_stOptions.strOutDir);
    Say("phone: IPC id %d in %s, %s", IPC_ID_PHONE, ipc_get_dir(),
        m_bAuto ? "auto answer" : "manual answer");
    const std::string strPlayout =
        m_oSpeaker.Start(m_stOptions, [this](const std::string& str) { Say("%s", str.c_str()); });
    if (!strPlayout.empty()) Say("%s", strPlayout.c_str());
    // Call id -1 addresses all calls, as in "hangup all". A failure to send shows in the
    // transcript but does not make Start fail.
    if (m_stOptions.bHangupAtStart) {
        Send(MSG_HANGUP_CALL, -1, "hangup", "at start: what the daemon holds for an earlier phone");
    }
    return 0;
}

// Does no work on the record beyond copying it, as the message is not kept past this call and the
// phone's state belongs to the loop's thread. m_oMutex guards the inbox alone.
void CPhone::OnIpcRecord(IPC_MSG* pMsg, void* pCtx)
{
    CPhone* pThis = static_cast<CPhone*>(pCtx);
    if (pMsg == nullptr || pThis == nullptr) return;
    // The service hands over whole records only; still, never read past what it says it holds.
    if (pMsg->len < IPC_MSG_HEADER_SIZE || pMsg->len > IPC_MAX_RECORD) return;
    const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(pMsg);
    {
        std::lock_guard<std::mutex> oLock(pThis->m_oMutex);
        pThis->m_dqInbox.emplace_back(pBytes, pBytes + pMsg->len);
    }
    // Written after the record is queued, so the loop that this wakes finds it in the inbox.
    const uint64_t nOne = 1;
    ssize_t nIgnored = write(pThis->m_nEventFd, &nOne, sizeof(nOne));
    (void)nIgnored;  // the counter only saturates; the inbox is drained whole anyway
}

// Clears the counter first and takes the inbox second. A record queued in between is either taken
// now or leaves the counter set for another wake-up; in the reverse order its wake-up could be
// wiped out while it stayed queued.
void CPhone::DrainInbox()
{
    uint64_t nCount;
    ssize_t nIgnored = read(m_nEventFd, &nCount, sizeof(nCount));
    (void)nIgnored;
    std::deque<std::vector<uint8_t>> dqRecords;
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        // The swap keeps the lock short: the records are handled without it, so the IPC callback
        // need not wait while calls are opened or ended.
        dqRecords.swap(m_dqInbox);
    }
    for (const auto& vRecord : dqRecords) HandleRecord(vRecord);
}

// Serves everything until a signal, a failed poll or a quit command, and returns 0 in each case.
// It leaves the calls open; Shutdown ends them.
int CPhone::Run(int nInputFd, int nSignalFd)
{
    std::string strPending;
    bool bInput = nInputFd >= 0;
    for (;;) {
        std::vector<struct pollfd> vFds;
        vFds.push_back({m_nEventFd, POLLIN, 0});
        vFds.push_back({nSignalFd, POLLIN, 0});
        // poll ignores a descriptor of -1, so the slot stays in place when there is no input and
        // the call sockets start at index 3 in either case.
        vFds.push_back({bInput ? nInputFd : -1, POLLIN, 0});
        std::vector<int> vCallIds;
        for (const auto& stEntry : m_mapCalls) {
            if (stEntry.second->GetSocket() < 0) continue;
            vFds.push_back({stEntry.second->GetSocket(), POLLIN, 0});
            vCallIds.push_back(stEntry.first);
        }
        int nWaitMs = m_oGhosts.MillisToNext(Now());
        const int nQuietMs = MillisToQuiet();
        // Takes the nearer of the two deadlines, where -1 means none: 3000 and 240 give 240, and
        // -1 and 240 give 240 as well.
        if (nQuietMs >= 0 && (nWaitMs < 0 || nQuietMs < nWaitMs)) nWaitMs = nQuietMs;
        // Sleeps at most a second, so KeepIpcId gets its turn on an idle phone: 240 waits 240 ms,
        // while 5000 and -1 both wait 1000.
        if (poll(vFds.data(), vFds.size(), nWaitMs >= 0 && nWaitMs < 1000 ? nWaitMs : 1000) < 0) {
            if (errno == EINTR) continue;
            Say("phone: poll failed: %s", std::strerror(errno));
            return 0;
        }
        if (vFds[1].revents != 0) {
            struct signalfd_siginfo stInfo;
            ssize_t nIgnored = read(nSignalFd, &stInfo, sizeof(stInfo));
            (void)nIgnored;
            return 0;
        }
        // Audio first: a report that ends a call must not cut off datagrams already waiting.
        for (size_t i = 0; i < vCallIds.size(); ++i) {
            if (vFds[i + 3].revents == 0) continue;
            auto it = m_mapCalls.find(vCallIds[i]);
            if (it == m_mapCalls.end()) continue;
            // The count is compared because poll also wakes for an error on the socket, and that
            // must not pass for sound.
            const long nBefore = it->second->GetCounts().nDatagrams;
            it->second->Drain();
            if (it->second->GetCounts().nDatagrams != nBefore) {
                m_oGhosts.Heard(it->first, Now());
                m_oQuiet.Heard(it->first, Now());
                OnSound(it->first);
            }
        }
        if (vFds[0].revents != 0) DrainInbox();
        // After the inbox, so a call whose disconnect has just arrived ends by that report and
        // gets no hang-up; YieldIfQuiet comes later still, to judge the page that plays after all
        // these endings.
        EndSilentCalls();
        KeepIpcId();
        YieldIfQuiet();
        if (bInput && vFds[2].revents != 0) {
            char szBuf[1024];
            const ssize_t nRead = read(nInputFd, szBuf, sizeof(szBuf));
            if (nRead <= 0) {
                bInput = false;  // end of input: go on serving calls
                continue;
            }
            strPending.append(szBuf, static_cast<size_t>(nRead));
            size_t nEol;
            // One read may bring several lines or part of one; whatever follows the last newline
            // stays in strPending for the next read.
            while ((nEol = strPending.find('\n')) != std::string::npos) {
                const std::string strLine = strPending.substr(0, nEol);
                strPending.erase(0, nEol + 1);
                if (!HandleCommand(strLine)) return 0;
            }
            if (strPending.size() > 4096) strPending.clear();  // no line is that long
        }
    }
}

// Uses lstat, so a symbolic link of that name counts as present even if its target is gone.
bool CPhone::SocketPresent() const
{
    const std::string strPath =
        std::string(ipc_get_dir()) + "/" + std::to_string(IPC_ID_PHONE) + ".sock";
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

void CPhone::KeepIpcId()
{
    const double dNow = Now();
    // Run may come round for every datagram; this limits the file check, and each new try at the
    // id, to once a second.
    if (dNow - m_dSocketChecked < 1.0) return;
    m_dSocketChecked = dNow;
    // Our socket file still there (or another process's in its place: not ours to take).
    if (m_bRegistered && SocketPresent()) return;
    // Gone, with the directory perhaps (the daemon's service was restarted and its runtime
    // directory made anew): no record reaches this phone until it binds the name again.
    if (m_bRegistered) {
        ipc_unregister();
        m_bRegistered = false;
        Say("phone: the socket of IPC id %d is gone; taking the id again", IPC_ID_PHONE);
    }
    if (ipc_register(IPC_ID_PHONE, &CPhone::OnIpcRecord, this) != 0) return;  // next second
    m_bRegistered = true;
    Say("phone: IPC id %d in %s again", IPC_ID_PHONE, ipc_get_dir());
}

// Gives up the id first, so that no further reports are queued, then drains and closes each call
// for its summary. No hang-up is sent, so the daemon is not told that these calls ended here.
void CPhone::Shutdown()
{
    if (m_bRegistered) {
        ipc_unregister();
        m_bRegistered = false;
    }
    while (!m_mapCalls.empty()) {
        const int nCallId = m_mapCalls.begin()->first;
        m_mapCalls.begin()->second->Drain();
        m_mapCalls.begin()->second->Finish();
        Say("end call %d at exit: %s", nCallId, m_mapCalls.begin()->second->Summary().c_str());
        m_mapCalls.erase(m_mapCalls.begin());
    }
    m_oSpeaker.Stop();
}

// The size test must stay ahead of GetField, which trusts its offsets. In a connect or disconnect
// report param1 is the call id; in a configuration change it is the section.
void CPhone::HandleRecord(const std::vector<uint8_t>& vRecord)
{
    if (vRecord.size() < static_cast<size_t>(IPC_MSG_HEADER_SIZE)) return;
    const int nId = GetField(vRecord, 4);
    const int nFrom = GetField(vRecord, 8);
    const int nParam1 = GetField(vRecord, 12);
    const int nDataLen = static_cast<int>(vRecord.size()) - IPC_MSG_HEADER_SIZE;
    switch (nId) {
        case MSG_REPORT_CONNECT:
            OnConnect(nParam1, vRecord.data() + IPC_MSG_HEADER_SIZE, nDataLen);
            break;
        case MSG_REPORT_DISCONNECT: OnDisconnect(nParam1); break;
        case MSG_CONFIG_CHANGED:
            Say("config changed: section %d (from IPC id %d)", nParam1, nFrom);
            break;
        default:
            Say("ipc: message 0x%X from IPC id %d, param1 %d, %d data bytes",
                static_cast<unsigned>(nId), nFrom, nParam1, nDataLen);
            break;
    }
}

// Registers a reported call: decode, end whatever it replaces, open its audio, then let the policy
// decide. A record that does not decode changes nothing, and a call whose audio fails to open is
// still kept and can be read.
void CPhone::OnConnect(int nCallId, const uint8_t* pData, int nLen)
{
    CallRecordInfo stInfo;
    if (CCallRecord::Decode(pData, nLen, &stInfo) != 0) {
        Say("connect call %d ignored: a call record has %d bytes, this one %d", nCallId,
            CALLDATA_SIZE, nLen);
        return;
    }
    // The id in the message header wins, since that is the one a later disconnect will name.
    if (stInfo.nCallId != nCallId) {
        Say("connect call %d: the record says call %d; using %d", nCallId, stInfo.nCallId, nCallId);
        stInfo.nCallId = nCallId;
    }
    if (m_mapCalls.count(nCallId) != 0) EndCall(nCallId, "reported again");
    // A reload gives the channels new call ids without a report; a call still holding this
    // loopback port is such a leftover. So is a call on the same channel (group and port): the
    // library reports a channel's next page only once its previous one has ended, so the
    // disconnect of that one was lost. Neither is hung up: its id may be another call's by now.
    for (auto it = m_mapCalls.begin(); it != m_mapCalls.end();) {
        const int nOther = it->first;
        const CallRecordInfo& stOther = it->second->GetInfo();
        // Moved on before EndCall, which erases the entry of nOther and would leave an iterator to
        // it invalid.
        ++it;
        if (stOther.nTransPort == stInfo.nTransPort) {
            EndCall(nOther, "replaced on its loopback port");
        } else if (stOther.strAddr == stInfo.strAddr && stOther.nPort == stInfo.nPort) {
            EndCall(nOther, "replaced by a new page on its channel");
        }
    }
    Say("connect call %d: %s", nCallId, CCallRecord::Describe(stInfo).c_str());
    auto pCall = std::make_unique<CPhoneCall>(
        ++m_nSerial, stInfo,
        m_stOptions.bNoAudio || m_stOptions.bNoRecord ? "" : m_stOptions.strOutDir);
    pCall->SetRecordLimits(m_stOptions.dMaxCallSeconds, m_stOptions.nMaxCallBytes, &m_oBudget);
    std::string strError;
    if (!m_stOptions.bNoAudio && pCall->OpenAudio(&strError) != 0) {
        Say("call %d: no audio: %s", nCallId, strError.c_str());
    }
    const std::string strPlayout = m_oSpeaker.OnCall(pCall.get());
    if (!strPlayout.empty()) Say("%s", strPlayout.c_str());
    // Watched from its report, read or not: see CGhostWatch.
    if (pCall->GetSocket() >= 0) m_oGhosts.Waiting(nCallId, Now());
    // The call must be in the map before the policy's commands go out: Send looks it up there to
    // arm the watches and to call ExpectRelay.
    m_mapCalls[nCallId] = std::move(pCall);
    if (m_bAuto) {
        for (const PolicyCommand& stCommand : m_oPolicy.OnConnect(nCallId, stInfo.nPriority)) {
            char szWhy[96];
            if (stCommand.eAction == PolicyAction::Hold) {
                // A hold concerns the page that played before, so its reason names the new call
                // and its priority; the read that follows gives just the priority.
                std::snprintf(szWhy, sizeof(szWhy), "call %d of priority %d comes first", nCallId,
                              stInfo.nPriority);
            } else {
                std::snprintf(szWhy, sizeof(szWhy), "priority %d", stInfo.nPriority);
            }
            Send(MsgOf(stCommand.eAction), stCommand.nCallId, VerbOf(stCommand.eAction), szWhy);
        }
    } else {
        m_oPolicy.OnReport(nCallId, stInfo.nPriority);
    }
}

// An unknown id is normal, for instance when the call was hung up or replaced here before its
// report came.
void CPhone::OnDisconnect(int nCallId)
{
    auto it = m_mapCalls.find(nCallId);
    if (it == m_mapCalls.end()) {
        Say("disconnect call %d (not a call of this phone)", nCallId);
        return;
    }
    EndCall(nCallId, "disconnect");
}

// Closes a call on this side and sends no hang-up; callers that want one send it themselves. With
// bStartNext false the policy's next page is not read or resumed. An unknown id does nothing.
void CPhone::EndCall(int nCallId, const char* pHow, bool bStartNext)
{
    auto it = m_mapCalls.find(nCallId);
    if (it == m_mapCalls.end()) return;
    // What already waits in the socket still belongs to the call, so it is drained before Finish,
    // and the summary is taken before the entry is erased.
    it->second->Drain();
    it->second->Finish();
    if (std::strcmp(pHow, "disconnect") == 0) {
        Say("disconnect call %d: %s", nCallId, it->second->Summary().c_str());
    } else {
        Say("end call %d (%s): %s", nCallId, pHow, it->second->Summary().c_str());
    }
    m_mapCalls.erase(it);
    m_oGhosts.Disarm(nCallId);
    m_oQuiet.Forget(nCallId);
    m_oSpeaker.OnEnd(nCallId);
    // Called even if its commands are then dropped, because the policy must forget the ended call
    // in any case.
    const std::vector<PolicyCommand> vNext = m_oPolicy.OnEnd(nCallId);
    if (m_bAuto && bStartNext) {
        char szWhy[64];
        std::snprintf(szWhy, sizeof(szWhy), "call %d ended", nCallId);
        Execute(vNext, szWhy);
    }
}

void CPhone::Execute(const std::vector<PolicyCommand>& vCommands, const char* pWhy)
{
    for (const PolicyCommand& stCommand : vCommands) {
        Send(MsgOf(stCommand.eAction), stCommand.nCallId, VerbOf(stCommand.eAction), pWhy);
    }
}

// TakeSilent has already disarmed these calls and returned a copy, so EndCall may arm the next
// page without upsetting this loop. The hang-up goes out before EndCall, ahead of the command for
// the next page.
void CPhone::EndSilentCalls()
{
    for (int nCallId : m_oGhosts.TakeSilent(Now())) {
        if (m_mapCalls.count(nCallId) == 0) continue;
        char szWhy[64];
        std::snprintf(szWhy, sizeof(szWhy), "no datagram for %g s", m_oGhosts.GetTimeout());
        Send(MSG_HANGUP_CALL, nCallId, "hangup", szWhy);
        EndCall(nCallId, szWhy);
    }
}

// Reached for each call that has just received datagrams; anything but a Quiet page in auto mode
// returns at once.
void CPhone::OnSound(int nCallId)
{
    PageState eState;
    if (!m_bAuto || !m_oPolicy.GetState(nCallId, &eState) || eState != PageState::Quiet) return;
    char szWhy[64];
    std::snprintf(szWhy, sizeof(szWhy), "call %d sounds again", nCallId);
    Execute(m_oPolicy.OnSound(nCallId), szWhy);
}

void CPhone::YieldIfQuiet()
{
    if (!m_bAuto || !m_oQuiet.IsOn()) return;
    const int nPlaying = m_oPolicy.GetPlaying();
    // The check for another page comes before the silence test: with none to play in its place, a
    // silent page keeps its turn until it ends or the ghost watch takes it.
    if (nPlaying < 0 || !m_oPolicy.CanYield(nPlaying) || !m_oQuiet.IsQuiet(nPlaying, Now())) return;
    char szWhy[80];
    std::snprintf(szWhy, sizeof(szWhy), "call %d relayed nothing for %.0f ms", nPlaying,
                  m_oQuiet.GetAfter() * 1000.0);
    Execute(m_oPolicy.OnSilent(nPlaying), szWhy);
}

// Applies the same conditions as YieldIfQuiet, so poll is not woken for a deadline on which that
// method would do nothing.
int CPhone::MillisToQuiet() const
{
    if (!m_bAuto || !m_oQuiet.IsOn()) return -1;
    const int nPlaying = m_oPolicy.GetPlaying();
    if (nPlaying < 0 || !m_oPolicy.CanYield(nPlaying)) return -1;
    return m_oQuiet.MillisToQuiet(nPlaying, Now());
}

// Updates the watches, sends the command and prints it, with ": not sent" if ipc_send fails. The
// caller has already changed the policy's state, and a failure does not undo that.
int CPhone::Send(int nMsgId, int nCallId, const char* pVerb, const char* pWhy)
{
    // A call with no loopback socket cannot be heard, so it is never watched.
    auto itCall = m_mapCalls.find(nCallId);
    const bool bHearable = itCall != m_mapCalls.end() && itCall->second->GetSocket() >= 0;
    if ((nMsgId == MSG_READ_CALL || nMsgId == MSG_RESUME_CALL) && bHearable) {
        m_oGhosts.Arm(nCallId, Now());
        // Counts the command as sound, so a page just read or resumed gets the whole quiet
        // interval before it can be made to yield.
        m_oQuiet.Heard(nCallId, Now());
        // Before the command leaves: from here on the relay's datagrams may come.
        itCall->second->ExpectRelay();
    } else if (nMsgId != MSG_READ_CALL && nMsgId != MSG_RESUME_CALL) {
        // No datagram is due after a hold or a hang-up. For id -1 there is nothing to disarm here;
        // the calls are disarmed as EndCall ends them.
        m_oGhosts.Disarm(nCallId);
    }
    const int nResult = ipc_send(IPC_ID_SELF, nMsgId, nCallId, 0, nullptr, 0);
    // The speaker hears of a command after it was sent successfully, so it does not follow one
    // that never left.
    if (nResult == 0) m_oSpeaker.OnCommand(nMsgId, nCallId);
    Say("%s call %d%s%s%s%s", pVerb, nCallId, pWhy != nullptr ? " (" : "",
        pWhy != nullptr ? pWhy : "", pWhy != nullptr ? ")" : "", nResult == 0 ? "" : ": not sent");
    return nResult;
}

// The map is in ascending order and later matches overwrite earlier ones, so the highest id wins:
// with 3 and 7 waiting and 5 held, "read" gives 7 and "resume" gives 5.
int CPhone::DefaultCall(const std::string& strVerb) const
{
    // read: the newest call that waits; hold and hang-up: the one that plays;
    // resume: the newest held one.
    int nBest = -1;
    for (const auto& stEntry : m_mapCalls) {
        PageState eState;
        if (!m_oPolicy.GetState(stEntry.first, &eState)) continue;
        const bool bMatch =
            (strVerb == "read" && eState == PageState::Waiting) ||
            ((strVerb == "hold" || strVerb == "hangup") && eState == PageState::Playing) ||
            (strVerb == "resume" && eState == PageState::Held);
        if (bMatch) nBest = stEntry.first;
    }
    // Without a match, read, hold and hangup fall back to the highest id in whatever state it is;
    // resume reports that there is no call.
    if (nBest < 0 && !m_mapCalls.empty() && strVerb != "resume") nBest = m_mapCalls.rbegin()->first;
    return nBest;
}

// Returns false for quit and exit alone, which ends Run; a blank, unknown or malformed line
// returns true and the phone goes on.
bool CPhone::HandleCommand(const std::string& strLine)
{
    std::istringstream oIn(strLine);
    std::string strVerb, strArg;
    oIn >> strVerb >> strArg;
    if (strVerb.empty()) return true;
    if (strVerb == "quit" || strVerb == "exit") return false;
    if (strVerb == "help") {
        Say("commands: read [ID], hold [ID], resume [ID], hangup [ID|all], calls, auto on|off, "
            "quit");
        return true;
    }
    if (strVerb == "calls") {
        if (m_mapCalls.empty()) Say("calls: none");
        for (const auto& stEntry : m_mapCalls) {
            // GetState leaves this value alone for a call it does not know, which is then listed
            // as waiting.
            PageState eState = PageState::Waiting;
            m_oPolicy.GetState(stEntry.first, &eState);
            Say("calls: %d %s, priority %d, %s", stEntry.first,
                eState == PageState::Playing ? "playing"
                : eState == PageState::Held  ? "held"
                : eState == PageState::Quiet ? "quiet"
                                             : "waiting",
                stEntry.second->GetInfo().nPriority, stEntry.second->Summary().c_str());
        }
        return true;
    }
    if (strVerb == "auto") {
        // Any other argument, or none, leaves the setting as it is and just prints it.
        if (strArg == "on" || strArg == "off") m_bAuto = strArg == "on";
        Say("auto answer %s", m_bAuto ? "on" : "off");
        return true;
    }
    const int nMsgId = strVerb == "read"     ? MSG_READ_CALL
                       : strVerb == "hold"   ? MSG_HOLD_CALL
                       : strVerb == "resume" ? MSG_RESUME_CALL
                       : strVerb == "hangup" ? MSG_HANGUP_CALL
                                             : 0;
    if (nMsgId == 0) {
        Say("unknown command \"%s\" (try help)", strVerb.c_str());
        return true;
    }
    int nCallId;
    if (strArg.empty()) {
        nCallId = DefaultCall(strVerb);
        if (nCallId < 0) {
            Say("%s: no call to %s", strVerb.c_str(), strVerb.c_str());
            return true;
        }
    } else if (strVerb == "hangup" && strArg == "all") {
        nCallId = -1;
    } else {
        char* pEnd = nullptr;
        const long n = std::strtol(strArg.c_str(), &pEnd, 10);
        // Trailing characters and values outside the int range are refused before the cast: "12x"
        // stops at 'x', and 3000000000 is too large.
        if (*pEnd != '\0' || n < -2147483647L || n > 2147483647L) {
            Say("%s: not a call id: %s", strVerb.c_str(), strArg.c_str());
            return true;
        }
        nCallId = static_cast<int>(n);
    }
    if (nMsgId == MSG_READ_CALL || nMsgId == MSG_RESUME_CALL) {
        // In auto mode the hold of the page that plays goes out before the read or resume below,
        // so the two do not sound together.
        const std::vector<PolicyCommand> vHolds = m_oPolicy.OnUserPlay(nCallId);
        if (m_bAuto) Execute(vHolds, "one page at a time");
    } else if (nMsgId == MSG_HOLD_CALL) {
        m_oPolicy.OnUserHold(nCallId);
    }
    Send(nMsgId, nCallId, strVerb.c_str(), nullptr);
    // For id -1, which "hangup all" sets and "hangup -1" gives as well, the calls end with
    // bStartNext false; otherwise each ending could start a page that the loop is about to end.
    if (nMsgId == MSG_HANGUP_CALL) {
        // The daemon sends no report for a hang-up: the call ends here.
        if (nCallId == -1) {
            while (!m_mapCalls.empty()) EndCall(m_mapCalls.begin()->first, "hung up", false);
        } else {
            EndCall(nCallId, "hung up");
        }
    }
    return true;
}

// Prints one line under m_oSayMutex, so that a time, its text and its newline stay together when
// threads print at once. Each line is flushed, so a reader on a pipe sees it immediately. Without
// an output stream it does nothing.
void CPhone::Say(const char* pFormat, ...)
{
    if (m_pOut == nullptr) return;
    std::lock_guard<std::mutex> oLock(m_oSayMutex);
    if (m_stOptions.bTimestamps) std::fprintf(m_pOut, "%7.2f ", Now() - m_dStart);
    va_list vaArgs;
    va_start(vaArgs, pFormat);
    std::vfprintf(m_pOut, pFormat, vaArgs);
    va_end(vaArgs);
    std::fputc('\n', m_pOut);
    std::fflush(m_pOut);
}
