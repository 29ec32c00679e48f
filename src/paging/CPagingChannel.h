// Internal: the channel operations the paging handlers share. A channel is a node of the listen
// model named by its listen index; these members open and close its sockets through the
// transport and keep the node's record of them right. When to do so is the handlers' decision.
//
// REQUIRES: CTolvaneHandle's resource lock held for every member, as for the model itself, and
// the index just validated (IsValidIndex; IsValidLastIndex for CloseLast), so that every read of
// the node is answered from the model's cursor.
// A failed close is not acted on: the node is marked as having no socket all the same, and the
// adapter has logged the failure.
// Ownership: none. The singletons are fetched, never created for long or released here; the
// object is a pair of pointers made on a handler's stack.
#ifndef TOLVANE_PAGING_CPAGINGCHANNEL_H
#define TOLVANE_PAGING_CPAGINGCHANNEL_H

#include <stdint.h>

#include "CModelCall.h"
#include "CSocketHandle.h"

class CControlSockets;
class CLogLimiter;

class CPagingChannel {
public:
    // Fetches the model and the socket handle. 0; -1 with the error "pModelCall or
    // pSocketHandle is NULL" under pTag, the calling handler's name, when either is missing
    // (the handler then returns -1 and changes nothing). No other member may be used after -1.
    // Inline, with the failure out of line: handlers attach once per message.
    int32_t Attach(const char* pTag)
    {
        m_pModelCall = CModelCall::GetInstance();
        m_pSocketHandle = CSocketHandle::GetInstance();
        return m_pModelCall != nullptr && m_pSocketHandle != nullptr ? 0 : AttachFailed(pTag);
    }
    CModelCall* Model() const { return m_pModelCall; }
    CSocketHandle* Sockets() const { return m_pSocketHandle; }

    // Opens a listen socket for the group of channel nIndex of the current list and stores it in
    // the node; on failure stores -1 and logs the warning "Listen <addr>:<port> failed" under
    // pTag (when pLimit admits it, if given). The node's former socket is neither read nor
    // closed: a caller replacing one keeps its number beforehand and closes it with
    // CloseListen. The new socket, or -1.
    int32_t OpenListen(int32_t nIndex, const char* pTag, CLogLimiter* pLimit = nullptr);
    // Opens the listen socket of every channel of the current list that has none, in list
    // (priority) order, as far as whole channels fit the descriptors (CChannelBudget); a
    // channel beyond that gives up the listen socket it holds, which could never relay. nControl
    // is the number of control sockets the handle holds (they count as held). The failure
    // lines as OpenListen's. *pFit, when not NULL, gets the channels that fit. The number of
    // listen sockets opened.
    int32_t OpenChannelsThatFit(const char* pTag, CLogLimiter* pLimit, int32_t nControl,
                                int32_t* pFit);
    // Makes pControl's set again for the first nFit channels of the current list (those the
    // budget serves; with nFit < 0 the budget is asked, pControl's sockets counted as held),
    // telling it how many descriptors are free now. CControlSockets::Reopen's result.
    int32_t ReopenControl(CControlSockets* pControl, int32_t nFit);
    // Joins the listen socket of channel nIndex again with the channel's source filter (after a
    // reload changed only the sources: the socket, and so the channel's page, is kept). 0; -1
    // when the channel has no listen socket, or the join failed: the socket is then closed and
    // marked gone (warning "Rejoin <addr>:<port> failed" under pTag), so that OpenListen can
    // open it afresh.
    int32_t RejoinListen(int32_t nIndex, const char* pTag);
    // Leaves the group of channel nIndex of the current list on nFd, then closes nFd: a listen
    // socket that the node no longer holds. A failed leave (interface gone) still closes.
    void CloseListen(int32_t nIndex, int32_t nFd);
    // Closes the relay socket of channel nIndex of the current list and marks it gone, which
    // also sets the channel's call status to CALL_STATUS_IDLE. 1 when one was open; 0 when the
    // channel had none (nothing touched, status left as it was).
    int32_t CloseRelay(int32_t nIndex);
    // Closes what node nIndex of the last list still holds open after UpdateListSmart: its relay
    // socket, and its listen socket when that was not carried over (the group is left first).
    // Each closed socket is marked gone in the node.
    void CloseLast(int32_t nIndex);

private:
    int32_t AttachFailed(const char* pTag);

    CModelCall* m_pModelCall = nullptr;
    CSocketHandle* m_pSocketHandle = nullptr;
};

#endif
