// Internal: one queued message of CTolvaneHandle's queue (CMsgQueue), which owns the node
// and its data.
#ifndef TOLVANE_CORE_MSGNODE_H
#define TOLVANE_CORE_MSGNODE_H

#include <stdint.h>

struct MsgNode {
    int32_t nId;
    int32_t nParam1;
    int32_t nParam2;
    unsigned char* pData;  // owned copy of the caller's data, or NULL
    int32_t nLen;          // bytes in pData; 0 when pData is NULL
    MsgNode* pNext;        // NULL at the tail
};

#endif
