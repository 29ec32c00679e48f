// Internal: one listen node per usable multicast channel, and its source-address list.
// A node owns its CallData record and every SrcAddrNode of its list; the list that holds the
// node owns the node. Destroying a node closes no socket and returns nothing to the pools.
#ifndef TOLVANE_MODEL_TOLVANEDATANODE_H
#define TOLVANE_MODEL_TOLVANEDATANODE_H

#include <netinet/in.h>
#include <stdint.h>

#include "AddrText.h"
#include "CChannelStats.h"
#include "CallData.h"
#include "Protocol.h"  // PROTOCOL_MULTICAST

class CSrtpSession;

// The most senders a channel's source filter lists.
constexpr int32_t kMaxChannelSources = 8;

struct SrcAddrNode {
    char szAddr[kAddrTextSize];  // sender's dotted-quad address
    SrcAddrNode* pNext;          // NULL at the tail
};

struct TolvaneDataNode {
    int32_t nActive;                  // 1 while in use; only active nodes are waited on
    int32_t nSocket;                  // listen socket, -1 none
    int32_t nTransSocket;             // relay socket, -1 none
    int32_t nProtocol;                // PROTOCOL_MULTICAST
    int32_t nRetryCnt;                // listen checks since the last datagram
    int32_t nPort;                    // multicast port, host order
    char szAddr[kAddrTextSize];       // multicast group, dotted quad
    int32_t nTransPort;               // loopback port, -1 when the pool had none
    char szTransAddr[kAddrTextSize];  // "127.0.0.1"
    SrcAddrNode* pSrcAddrList;        // senders already reported on this channel
    CallData* pCallData;              // owned; every node in a list has one
    TolvaneDataNode* pNext;
    // The relay destination szTransAddr:nTransPort as the socket address a send takes, so that
    // no datagram converts the text. Kept in step by the model whenever either field is
    // written; nTransDestValid is 0 while nTransPort is negative.
    struct sockaddr_in stTransDest;
    int32_t nTransDestValid;
    // The channel's guards, each opt-in per entry and all zero on a channel without them.
    // aSources: the only senders the listen socket is joined to, network order (nSourceCount
    // 0: any sender). nSourcesChanged: 1 when a reload carried the listen socket over from an
    // entry with other sources, so the socket must be joined again. nTalkerAddr: the sender
    // that opened the current call (network order), valid while a relay socket is open.
    // pSrtp: owned; NULL on an unkeyed channel.
    uint32_t aSources[kMaxChannelSources];
    int32_t nSourceCount;
    int32_t nSourcesChanged;
    uint32_t nTalkerAddr;
    CSrtpSession* pSrtp;
    // The control address of the channel (control.N), where its sender says that a page has
    // ended: group text, "" when the entry has none, and port, -1 then. Set when the node is
    // built and never changed.
    char szCtrlAddr[kAddrTextSize];
    int32_t nCtrlPort;
    // The channel's figures for the status record (CChannelStats.h); zero when the node is made,
    // carried over by a reload that keeps the channel.
    CChannelStats oStats;
};

#endif
