// Internal: the listen model. Holds two listen lists of TolvaneDataNode (CListenList.h), the
// current one and the last (previous) one, addressed by listen index through the accessors
// below: the plain names reach the current list, the names with Last the last list.
//
// Every member is called with CTolvaneHandle's resource lock held; the lists' cursors are shared
// state moved by the validations, so the model is never used without it. (The model's own pLock
// is not taken by anything.) The invariants of each list (cursor, index, kept read set) are
// CListenList's; the model keeps them by changing a list only through its members. Ownership:
// the model owns both lists and, through them, everything hanging from their nodes; the sockets
// named in the nodes are opened and closed by the paging handlers, never by the model. Nothing
// that frees nodes (LoadConfig, the Destory members, the destructor) closes a socket they name.
#ifndef TOLVANE_MODEL_CMODELCALL_H
#define TOLVANE_MODEL_CMODELCALL_H

#include <netinet/in.h>
#include <stdint.h>

#include <atomic>

#include "CListenList.h"
#include "CModelBase.h"
#include "TolvaneDataNode.h"
#include "cfg_keys.h"

// Splits pUrl ("addr:port") into pAddr and *pPort; replaces the first ':' of pUrl by a NUL.
// 0 on success, -1 on bad parameters or an empty address before the colon.
int32_t GetAddrAndPort(char* pUrl, int32_t nUrlSize, char* pAddr, int32_t nAddrSize,
                       int32_t* pPort);
// RTP payload type (0..127) of a version 2 datagram of at least 2 bytes, whatever its padding,
// extension and CSRC bits; -1 for any other version or a shorter datagram.
int32_t GetPayloadFromRtp(const void* pData, int32_t nLen);

class CModelCall : private CModelBase {
public:
    // The most nodes a list can hold: a load reads no more configuration entries than this.
    static constexpr int32_t kMaxListenNodes = CFG_ENTRY_COUNT_MAX;

    // Created on the first call, safe against concurrent first calls (both worker threads ask).
    static CModelCall* GetInstance()
    {
        CModelCall* pModel = s_pInstance.load(std::memory_order_acquire);
        return pModel != nullptr ? pModel : CreateInstance();
    }
    static void ReleaseInstance();

    // ---- lists ----
    // A reload is these four steps, in this order, within one hold of the resource lock:
    //   1. LoadConfig: the current list becomes the last list; a new current list is read.
    //   2. UpdateListSmart: unchanged entries take their listen sockets over from the last list.
    //   3. The caller closes what the last list still holds: every relay socket, and every
    //      listen socket not carried over, each marked gone (SetLastTransSocketInvalid,
    //      SetLastSocketInvalid).
    //   4. DestoryLastListenList.
    // The caller then opens a listen socket for each current node that has none. Out of order,
    // sockets are lost or groups left for nothing: a LoadConfig or DestoryLastListenList with
    // sockets still named in the last list leaks them (the model closes none), and closing the
    // last list before UpdateListSmart leaves and re-joins the group of every unchanged entry and
    // drops its call status and senders. From step 1 on, lookups by call id see the current list
    // only: anything the caller must tell about the old calls it reads before LoadConfig.

    // Step 1. 0. Destroys the previous last list, makes the current list the last one and builds
    // a new current list from section CFG_SECTION_MULTICAST, one node per usable entry (at most
    // kMaxListenNodes entries read). The call-id and loopback-port used tables are emptied first
    // but the pools' counters run on, so every new node, an unchanged entry's node included, gets
    // a new call id and loopback port; the last list's nodes keep theirs. New nodes have no
    // socket, CALL_STATUS_IDLE, retry count 0 and no senders. Both cursors are reset.
    int32_t LoadConfig();
    // Step 2. 0. For each last node with a listen socket, in list order, the first current node
    // with the same key (active flag, protocol, port, address ignoring case) and no listen
    // socket yet takes over its listen socket, call status and source-address list; the last
    // node is left with none of them and CALL_STATUS_IDLE. Relay sockets, call ids, loopback
    // ports and retry counts stay with their nodes, so an open relay socket is left for step 3.
    // With either list empty (a first load, a load of nothing) logs a warning and moves nothing.
    int32_t UpdateListSmart();
    // 0. Free the list with its nodes' records and source-address lists and reset its cursor.
    // DestoryLastListenList is step 4; DestoryListenList is for tear-down only.
    int32_t DestoryListenList();
    int32_t DestoryLastListenList();
    int32_t GetListenDataListSize();
    int32_t GetLastListenDataListSize();
    // 1 when the list has a node at nIndex, and the list's cursor is moved there; 0 (cursor
    // reset) otherwise, also for a negative index. Handlers loop over a list as index 0, 1, ...
    // while this gives 1 and call the accessors with the index just validated, so that they are
    // answered from the cursor. The last list has nodes only between steps 1 and 4.
    int32_t IsValidIndex(int32_t nIndex);
    int32_t IsValidLastIndex(int32_t nIndex);

    // ---- per-node accessors: -1 when no node has the index ----
    int32_t GetActive(int32_t nIndex);
    int32_t SetActive(int32_t nIndex, int32_t nActive);
    int32_t GetLastActive(int32_t nIndex);
    int32_t SetLastActive(int32_t nIndex, int32_t nActive);
    int32_t GetSocketFd(int32_t nIndex);
    int32_t SetSocketFd(int32_t nIndex, int32_t nSocket);
    int32_t GetLastSocketFd(int32_t nIndex);
    int32_t SetLastSocketFd(int32_t nIndex, int32_t nSocket);
    // The node has no listen socket any more; its active flag is cleared too.
    int32_t SetSocketInvalid(int32_t nIndex);
    int32_t SetLastSocketInvalid(int32_t nIndex);
    int32_t GetTransSocketFd(int32_t nIndex);
    int32_t SetTransSocketFd(int32_t nIndex, int32_t nSocket);
    int32_t GetLastTransSocketFd(int32_t nIndex);
    int32_t SetLastTransSocketFd(int32_t nIndex, int32_t nSocket);
    // The node has no relay socket any more, and its call status is CALL_STATUS_IDLE.
    int32_t SetTransSocketInvalid(int32_t nIndex);
    int32_t SetLastTransSocketInvalid(int32_t nIndex);
    int32_t GetProtocol(int32_t nIndex);
    int32_t SetProtocol(int32_t nIndex, int32_t nProtocol);
    int32_t GetLastProtocol(int32_t nIndex);
    int32_t SetLastProtocol(int32_t nIndex, int32_t nProtocol);
    int32_t GetRetryCnt(int32_t nIndex);
    int32_t SetRetryCnt(int32_t nIndex, int32_t nRetryCnt);
    int32_t ResetRetryCnt(int32_t nIndex);
    int32_t GetPort(int32_t nIndex);
    int32_t SetPort(int32_t nIndex, int32_t nPort);
    int32_t GetLastPort(int32_t nIndex);
    int32_t SetLastPort(int32_t nIndex, int32_t nPort);
    // Takes a port from the loopback-port pool first when the node has none (still -1 when the
    // pool is empty); the record's copy of the port is not updated.
    int32_t GetTransPort(int32_t nIndex);
    int32_t SetTransPort(int32_t nIndex, int32_t nPort);
    int32_t GetLastTransPort(int32_t nIndex);
    int32_t SetLastTransPort(int32_t nIndex, int32_t nPort);
    // -1 also when the node has no record. Never changes for a node's lifetime.
    int32_t GetCallId(int32_t nIndex);
    // Text accessors: -1 with "Bad parameters" when pBuf is NULL or nSize <= 0.
    int32_t GetAddr(int32_t nIndex, char* pBuf, int32_t nSize);
    int32_t SetAddr(int32_t nIndex, const char* pBuf, int32_t nSize);
    int32_t GetLastAddr(int32_t nIndex, char* pBuf, int32_t nSize);
    int32_t SetLastAddr(int32_t nIndex, const char* pBuf, int32_t nSize);
    int32_t GetTransAddr(int32_t nIndex, char* pBuf, int32_t nSize);
    int32_t SetTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize);
    int32_t GetLastTransAddr(int32_t nIndex, char* pBuf, int32_t nSize);
    int32_t SetLastTransAddr(int32_t nIndex, const char* pBuf, int32_t nSize);

    // ---- call records by call id (current list; the cursor is not moved) ----
    // The record of the first node from the head holding nCallId, NULL when none does; owned by
    // the model, valid until the current list is replaced or destroyed. The two status members
    // give -1 for such a call id and change nothing.
    CallData* GetCallDataInListByCallId(int32_t nCallId);
    int32_t SetCallStatus(int32_t nCallId, int32_t nStatus);
    int32_t GetCallStatus(int32_t nCallId);
    // Marks the stored record CALL_STATUS_INCOMING and copies it (CALLDATA_SIZE bytes) to pOut.
    int32_t BuildCallData(int32_t nIndex, void* pOut);
    // BuildCallData, then the datagram's payload type into the copy. -1 when the datagram has
    // no readable RTP header (pOut then holds the plain copy).
    int32_t BuildCallDataByRtp(int32_t nIndex, void* pOut, const void* pData, int32_t nLen);

    // ---- source-address list (nPort is accepted and ignored) ----
    int32_t SetSrcAddr(int32_t nIndex, const char* pAddr, int32_t nSize, int32_t nPort);
    int32_t IsSrcAddrMatched(int32_t nIndex, const char* pAddr, int32_t nSize, int32_t nPort);
    int32_t ResetSrcAddr(int32_t nIndex);

    // ---- listen loop ----
    // Fills pReadSet (a 1024-bit descriptor set, all of it written) with the listen socket of
    // every active node; returns the highest descriptor placed, or -1 when none. Descriptors of
    // 1024 or more are left out. The set is kept built and copied out; it is built again only
    // after a listen socket, an active flag or the current list has changed.
    int32_t BuildFdSets(void* pReadSet, void* pWriteSet, void* pExceptSet);
    // The channels a listen pass handles for pReadSet, a set the wait narrowed to the ready
    // descriptors: the listen indices, ascending, of the current list's nodes whose active flag
    // is non-zero and whose listen socket is set in pReadSet. Found from the set's ready bits,
    // not by visiting every node. A descriptor that no such node holds (a socket a reload closed)
    // gives nothing. Writes at most nMax indices into pIndexes; returns how many it wrote.
    int32_t GetReadyIndexes(const void* pReadSet, int32_t* pIndexes, int32_t nMax);
    // Reads for the relay path that copy nothing (cursor rule; the pointers stay valid until the
    // current list is next replaced): the node's group text, NULL when no node has the index;
    // the node's relay destination as a socket address, NULL when no node has the index or its
    // loopback port is negative.
    const char* GetAddrRef(int32_t nIndex);
    const struct sockaddr_in* GetTransDest(int32_t nIndex);
    // The sender that opened the channel's open call, network order; 0 while none is open or
    // when no node has the index. Cleared with the relay socket (SetTransSocketInvalid).
    uint32_t GetTalkerAddr(int32_t nIndex);
    int32_t SetTalkerAddr(int32_t nIndex, uint32_t nAddr);

    // ---- source filter ----
    // Copies the channel's source filter (network order) into aSources, at most nMax. The
    // number of sources (0: any sender), or -1 when no node has the index or aSources is NULL.
    int32_t GetSources(int32_t nIndex, uint32_t* aSources, int32_t nMax);
    // 1 when a reload carried the channel's listen socket over from an entry with other sources
    // (the flag is then cleared: the caller joins the socket again), 0 otherwise, -1 when no node
    // has the index.
    int32_t TakeSourcesChanged(int32_t nIndex);

    // The node's control address (control.N): its group text, NULL when no node has the index
    // or the entry has none (same lifetime as GetAddrRef); its port, -1 then.
    const char* GetCtrlAddrRef(int32_t nIndex);
    int32_t GetCtrlPort(int32_t nIndex);
    // The node's figures (cursor rule; valid until the current list is next replaced), NULL
    // when no node has the index. The listen pass counts into them.
    CChannelStats* GetStats(int32_t nIndex);
    // What the listen pass reads of a channel before its datagram is received: the answers of
    // the accessors of the same names, from one lookup of the node instead of one per field.
    struct ListenChannel {
        int32_t nSocket;       // GetSocketFd
        int32_t nTransSocket;  // GetTransSocketFd
        int32_t nProtocol;
        int32_t nPort;
        const char* pAddr;                     // GetAddrRef
        int32_t nTransPort;                    // GetTransPort (taken from the pool if missing)
        const struct sockaddr_in* pTransDest;  // GetTransDest, read after the port
        int32_t nCallId;
        int32_t nCallStatus;  // GetCallStatus(nCallId)
        CChannelStats* pStats;
        TolvaneDataNode* pNode;  // the node read, for ResetRetryCnt below only
        CSrtpSession* pSrtp;     // owned by the node; NULL on an unkeyed channel
        uint32_t nTalkerAddr;    // GetTalkerAddr: the open call's sender, network order
    };
    // Fills *pOut for listen index nIndex (cursor rule; the pointers as above). Every field is
    // -1 or NULL when no node has the index.
    void ReadListenChannel(int32_t nIndex, ListenChannel* pOut);
    // ResetRetryCnt of the channel stChannel was read from, without a second lookup: the same
    // cursor rule and answers (-1 when no node had the index).
    int32_t ResetRetryCnt(const ListenChannel& stChannel);

    // ---- status (CModelCallStatus.cpp) ----
    // Fills pHeader and up to nMax entries of aOut with the current list's channels from listen
    // index nFirst on (a negative nFirst counts as 0); returns how many entries it wrote (0 when
    // nFirst is past the end; -1 for a NULL pointer or a negative nMax). pHeader gets the counts,
    // the clocks and the totals over every channel since the model was made, the removed ones
    // included; its sizes and version are the caller's to write. Leaves both cursors as they were.
    int32_t FillStatus(int32_t nFirst, TolvaneStatusHeader* pHeader, TolvaneChannelStatus* aOut,
                       int32_t nMax);
    // What a node's call status and sockets make of its state: TOLVANE_STATE_*.
    static int32_t ChannelState(const TolvaneDataNode* pNode);

    // Builds a node for configuration entry nIndex of nSection, or NULL when it is unusable (bad
    // address or port, no call id left, no memory). Takes its call id and loopback port from the
    // pools (no port when none is left: GetTransPort takes one later). The caller owns the node
    // until it links it into a list (LoadConfig does).
    TolvaneDataNode* MallocTolvaneDataNode(int32_t nSection, int32_t nIndex);

private:
    CModelCall();
    ~CModelCall() override;

    // The slow path of GetInstance, under the creation mutex of the .cpp.
    static CModelCall* CreateInstance();
    // Written only under that mutex; read without it on the fast path.
    static std::atomic<CModelCall*> s_pInstance;

    // The loopback port taken from the pool for a current node that has none (the out-of-line
    // half of GetTransPort and ReadListenChannel).
    int32_t TakeTransPort(TolvaneDataNode* pNode, int32_t nIndex);

    // The current list: what the listen pass and the handlers work on. The last list: the
    // current list of before the latest LoadConfig, until DestoryLastListenList (steps 1 to 4
    // of a reload); empty otherwise.
    CListenList m_oCurrent;
    CListenList m_oLast;
    // The figures of the nodes freed so far (channels a reload removed), and when counting
    // began: the status totals are these plus the current list's.
    TolvaneStatusCounters stRetired;
    int64_t nStatsStartNs;
};

#include "CModelCallInline.h"

#endif
