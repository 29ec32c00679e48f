/*
 * Turns the optional guard settings of one channel entry into fields of its node: a list of
 * permitted senders and an SRTP session. The source list is read first, and a bad one ends the
 * work before any key text is fetched. With a key present, build support, key parsing, suite and
 * session creation must all succeed, or the result is -1 and the node has no session. Key text and
 * parsed keys pass through stack buffers that are zeroed after use.
 */
#include "ChannelGuards.h"

#include <arpa/inet.h>
#include <string.h>

#include "AddrText.h"
#include "CSrtpSession.h"
#include "LogTag.h"
#include "cfg.h"
#include "zulib.h"
#include "zulog.h"

namespace {

// Room for eight dotted quads with separators, and for two inline keys.
const int32_t kGuardTextSize = 256;

void WipeText(char* pText, size_t nSize)
{
    // Writes through a volatile pointer must be carried out; a plain memset of a buffer that is
    // not read again could be dropped.
    volatile char* p = pText;
    for (size_t i = 0; i < nSize; ++i) p[i] = 0;
}

// A sender address: not 0.0.0.0, not multicast or broadcast.
bool IsUnicast(uint32_t nHostOrder)
{
    return nHostOrder != 0 && (nHostOrder >> 28) != 0xE && nHostOrder < 0xF0000000u;
}

}  // namespace

int32_t ParseSourceList(const char* pText, uint32_t* aSources, int32_t nMax, int32_t* pnCount)
{
    if (pText == nullptr || aSources == nullptr || pnCount == nullptr || nMax <= 0) return -1;
    *pnCount = 0;
    const char* p = pText;
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    for (;;) {
        while (*p == ' ') ++p;
        char szItem[INET_ADDRSTRLEN];
        size_t nLen = 0;
        while (p[nLen] != '\0' && p[nLen] != ',' && p[nLen] != ' ') ++nLen;
        if (nLen == 0 || nLen >= sizeof(szItem) || *pnCount == nMax) return -1;
        memcpy(szItem, p, nLen);
        szItem[nLen] = '\0';
        uint32_t nAddr = 0;
        if (ParseDottedQuad(szItem, &nAddr) != 0 || !IsUnicast(ntohl(nAddr))) return -1;
        aSources[(*pnCount)++] = nAddr;
        p += nLen;
        while (*p == ' ') ++p;
        if (*p == '\0') return 0;
        if (*p != ',') return -1;
        ++p;
    }
}

int32_t ReadChannelGuards(int32_t nSection, int32_t nIndex, TolvaneDataNode* pNode)
{
    if (pNode == nullptr || nIndex < 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    pNode->pSrtp = nullptr;
    const int32_t nKeyBase = CFG_ENTRY_KEY(nIndex, 0);
    char szText[kGuardTextSize];

    zu_memset(szText, 0, sizeof(szText));
    cfg_get_string(nSection, nKeyBase + CFG_ENTRY_SOURCE, szText, sizeof(szText), "");
    if (ParseSourceList(szText, pNode->aSources, kMaxChannelSources, &pNode->nSourceCount) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Index[%d] source list \"%s\" is invalid, skipped",
                    TOLVANE_LOG_HERE, nIndex, szText);
        pNode->nSourceCount = 0;
        return -1;
    }

    zu_memset(szText, 0, sizeof(szText));
    cfg_get_string(nSection, nKeyBase + CFG_ENTRY_SRTP_KEY, szText, sizeof(szText), "");
    const bool bKeyed = !zu_str_isempty(szText);
    uint8_t aKeys[CSrtpSession::kMaxKeys][CSrtpSession::kKeySaltSize];
    int32_t nKeys = 0;
    int32_t nResult = 0;
    if (bKeyed) {
        const int32_t nParsed = CSrtpSession::ParseKeys(szText, aKeys, &nKeys);
        // Wiped before the branches below, so that no outcome leaves the key text behind.
        WipeText(szText, sizeof(szText));
        char szSuite[64];
        zu_memset(szSuite, 0, sizeof(szSuite));
        cfg_get_string(nSection, nKeyBase + CFG_ENTRY_SUITE, szSuite, sizeof(szSuite), "");
        int32_t nSuite = CSrtpSession::kSuite80;
        if (CSrtpSession::IsAvailable() == 0) {
            zu_log_warn(TOLVANE_LOG_PREFIX
                        "Index[%d] has a key but this build has no SRTP support, skipped",
                        TOLVANE_LOG_HERE, nIndex);
            nResult = -1;
        } else if (nParsed != 0) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Index[%d] key is invalid, skipped", TOLVANE_LOG_HERE,
                        nIndex);
            nResult = -1;
        } else if (CSrtpSession::ParseSuite(szSuite, &nSuite) != 0) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Index[%d] suite \"%s\" is invalid, skipped",
                        TOLVANE_LOG_HERE, nIndex, szSuite);
            nResult = -1;
        } else {
            pNode->pSrtp = CSrtpSession::Create(aKeys, nKeys, nSuite, TOLVANE_LOG_TAG);
            if (pNode->pSrtp == nullptr) nResult = -1;
        }
        WipeText(reinterpret_cast<char*>(aKeys), sizeof(aKeys));
    }
    return nResult;
}
