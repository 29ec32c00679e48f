// Internal: CControlSockets, the sockets on the channels' control addresses (control.N), where a
// paging sender says that its page has ended.
//
// One socket per channel of the current list that has a control address, bound to that group
// and port and joined to the group like a listen socket. Several channels may share a control
// address; each then has its own socket (the port is shared), and each socket receives every
// datagram sent there. The set is made again as a whole at every reload and network refresh
// (Reopen): a control socket carries no state of its own, and ends nothing but a call.
//
// The listen loop adds the sockets to its read set (AddToSet) and hands the ready ones to the
// control handler, which finds each by its descriptor (Find).
//
// Locking: every member is called with CTolvaneHandle's resource lock held, or by the
// destructor. Ownership: the handle owns this object; it owns the descriptors it lists and
// closes them in Reopen, CloseAll and its destructor.
#ifndef TOLVANE_CORE_CCONTROLSOCKETS_H
#define TOLVANE_CORE_CCONTROLSOCKETS_H

#include <stdint.h>
#include <sys/select.h>

#include "AddrText.h"

class CControlSockets {
public:
    struct Entry {
        int32_t nFd;        // the control socket
        int32_t nIndex;     // listen index of its channel in the current list
        bool bSoleChannel;  // no other channel of the list has the same control address
        int32_t nPort;      // the control address, kept to leave the group at the close
        char szAddr[kAddrTextSize];
    };

    CControlSockets() = default;
    ~CControlSockets();

    // Opens a control socket for every channel among the first nFit of the current list (those
    // the descriptor budget serves) that has a control address, and closes the sockets of the
    // set it replaces. nFree is the number of descriptors free for new sockets now (see
    // CChannelBudget::FreeNow): when the new set fits in it, the new sockets are opened before
    // the old ones are closed; otherwise the old set is closed first. A channel whose socket
    // cannot be opened gets the warning "Control %s:%d failed" and goes without: its pages end
    // by silence. 0; -1 when the model or the socket handle is missing, or no memory (the set
    // is then empty).
    int32_t Reopen(int32_t nFit, int32_t nFree);
    // Whether a control socket belongs to a channel at or beyond list index nFit.
    bool HasBeyond(int32_t nFit) const;
    // Closes every control socket; the set is empty afterwards.
    void CloseAll();

    // Adds every control socket to pSet and raises *pMaxFd to the highest of them. Nothing when
    // the set is empty.
    void AddToSet(fd_set* pSet, int32_t* pMaxFd) const;
    // The entry of nFd, or NULL when no control socket has that number.
    const Entry* Find(int32_t nFd) const;
    int32_t Count() const { return m_nCount; }
    // How many control sockets pSet (a set the wait narrowed to the ready descriptors) marks.
    int32_t CountReady(const fd_set* pSet) const;
    // Control datagrams ignored since the handle was made (bad, forged, for another channel).
    uint32_t CountIgnored() { return ++m_nIgnored; }
    uint32_t GetIgnored() const { return m_nIgnored; }
    const Entry* At(int32_t i) const { return i >= 0 && i < m_nCount ? &m_pEntries[i] : nullptr; }

private:
    CControlSockets(const CControlSockets&) = delete;
    CControlSockets& operator=(const CControlSockets&) = delete;

    // Closes the listed sockets of pEntries (nCount of them) and frees the array.
    static void CloseEntries(Entry* pEntries, int32_t nCount);

    Entry* m_pEntries = nullptr;  // owned; NULL when the set is empty
    int32_t m_nCount = 0;
    int32_t m_nMaxFd = -1;
    uint32_t m_nIgnored = 0;
};

#endif
