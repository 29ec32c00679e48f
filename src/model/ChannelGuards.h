// Internal: the guards of a channel that an entry of section CFG_SECTION_MULTICAST may ask for,
// read beside the entry's address: a source filter (CFG_ENTRY_SOURCE, "ADDR[,ADDR...]"), SRTP
// master keys (CFG_ENTRY_SRTP_KEY, "inline:BASE64 [inline:BASE64]") and the SRTP suite
// (CFG_ENTRY_SUITE). An entry without them gets none, and its node is as it always was.
//
// Called by the model while building a node, with CTolvaneHandle's resource lock held.
// Secrets: the key text is read into a buffer of this file, wiped after use, and never logged.
#ifndef TOLVANE_MODEL_CHANNELGUARDS_H
#define TOLVANE_MODEL_CHANNELGUARDS_H

#include <stdint.h>

#include "TolvaneDataNode.h"

// Parses a source list: up to nMax IPv4 unicast dotted quads separated by commas (spaces
// around them allowed), network order into aSources. 0 with *pnCount (0 for an empty text),
// -1 for anything else (a bad or non-unicast address, too many, an empty item). Logs nothing.
int32_t ParseSourceList(const char* pText, uint32_t* aSources, int32_t nMax, int32_t* pnCount);

// Reads the guards of entry nIndex of nSection into pNode (aSources, nSourceCount, pSrtp). 0;
// -1 when the entry asks for a guard that cannot be given (a bad source list, a key or suite
// that does not parse, a key in a build without SRTP): the entry must then be skipped, since
// hearing it without the guard would let through what the operator meant to refuse. The
// reason is logged at warn level, never with the key. On -1 pNode->pSrtp is NULL.
int32_t ReadChannelGuards(int32_t nSection, int32_t nIndex, TolvaneDataNode* pNode);

#endif
