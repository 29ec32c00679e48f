/*
 * Decides whether an already parsed configuration can be accepted, answering 0, or -1 with a text
 * for the operator. Check is the entry for a C caller: it recovers the object from the context
 * pointer, runs Judge and copies the error text into the caller's buffer. Judge first collects the
 * channel entries, then tests guards and channels in file order, and hands the addresses it
 * gathered to JudgeControls. The Parse functions know nothing of files or lines: they give a bare
 * reason, and their callers put path, line and setting name in front. Judging stops at the first
 * refusal, so one run reports one fault.
 */
#include "CConfigCheck.h"

#include <arpa/inet.h>

#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "SrtpKeyText.h"
#include "cfg_keys.h"
#include "tolvane/tolvane.h"

namespace {

// The library reads entries 0 to CFG_ENTRY_COUNT_MAX - 1 and no further: an entry numbered above
// would be taken by the file and then never served.
const int kMaxServedEntries = CFG_ENTRY_COUNT_MAX;

// Whether nKey of section 19 is some entry's setting nOffset (CFG_ENTRY_*), and which entry's.
bool IsEntryKey(int nKey, int nOffset, int* pEntry)
{
    // Without the first test, a key exactly CFG_ENTRY_KEYS below nOffset would pass the modulo
    // test and give entry -1. There is no upper bound here: a channel numbered too high must still
    // be recognised so that Judge can refuse it. *pEntry is written only on a match.
    if (nKey < nOffset || (nKey - nOffset) % CFG_ENTRY_KEYS != 0) return false;
    *pEntry = (nKey - nOffset) / CFG_ENTRY_KEYS;
    return true;
}

// Entry N's "group:port".
bool IsChannelKey(int nKey, int* pEntry)
{
    return IsEntryKey(nKey, CFG_ENTRY_CHANNEL, pEntry);
}

// Entry N's guards, and the names the file gives them.
bool IsGuardKey(int nKey, int* pEntry, int* pOffset)
{
    // An entry's settings differ in their offset within its block of CFG_ENTRY_KEYS keys, so at
    // most one of these offsets is expected to fit; the one that does is what later selects the
    // parser and the name.
    for (int nOffset : {CFG_ENTRY_SOURCE, CFG_ENTRY_SRTP_KEY, CFG_ENTRY_SUITE}) {
        if (IsEntryKey(nKey, nOffset, pEntry)) {
            *pOffset = nOffset;
            return true;
        }
    }
    return false;
}

const char* GuardName(int nOffset)
{
    // Any offset other than the first two gives "suite.", so pass only an offset that IsGuardKey
    // has set.
    return nOffset == CFG_ENTRY_SOURCE     ? "source."
           : nOffset == CFG_ENTRY_SRTP_KEY ? "key."
                                           : "suite.";
}

// Empty items are kept: "a,,b" gives "a", "" and "b", a trailing separator adds a last "", and an
// empty text gives one empty item. ParseSources relies on this to refuse stray commas, while
// ParseKeys drops the empty items itself.
std::vector<std::string> Split(const std::string& strText, char cSep)
{
    std::vector<std::string> vItems;
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = strText.find(cSep, nStart);
        // When no separator is left, nEnd is npos and is passed as the length, which takes the
        // rest of the text.
        vItems.push_back(strText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart));
        if (nEnd == std::string::npos) return vItems;
        nStart = nEnd + 1;
    }
}

std::string Trimmed(const std::string& strText)
{
    const size_t nFirst = strText.find_first_not_of(" \t");
    // A text of blanks alone must leave here, since the length computed below needs a first and a
    // last non-blank character.
    if (nFirst == std::string::npos) return "";
    return strText.substr(nFirst, strText.find_last_not_of(" \t") - nFirst + 1);
}

// Entry N's control address ("group:port").
bool IsControlKey(int nKey, int* pEntry)
{
    return IsEntryKey(nKey, CFG_ENTRY_CONTROL, pEntry);
}

bool HasSection(const cfg_parsed& stFile, int nSection)
{
    for (int i = 0; i < stFile.nSections; ++i) {
        if (stFile.sections[i] == nSection) return true;
    }
    return false;
}

}  // namespace

// Splits at the last colon, so in "1:2:3" the group part is "1:2", which inet_pton refuses.
// *pGroup (host byte order) and *pPort are written only on success, *pWhy only on failure.
int CConfigCheck::ParseChannel(const std::string& strText, uint32_t* pGroup, int* pPort,
                               std::string* pWhy)
{
    const size_t nColon = strText.rfind(':');
    if (nColon == std::string::npos) {
        *pWhy = "no port (write group:port, for example 239.1.1.1:5000)";
        return -1;
    }
    const std::string strGroup = strText.substr(0, nColon);
    const std::string strPort = strText.substr(nColon + 1);
    struct in_addr stAddr;
    // inet_pton takes exactly four decimal parts: no blanks, no other text, no octal.
    if (inet_pton(AF_INET, strGroup.c_str(), &stAddr) != 1) {
        *pWhy = "'" + strGroup + "' is not an IPv4 address";
        return -1;
    }
    // The limit of five digits keeps std::stoi from overflowing or throwing, as 99999 is the
    // largest value it can meet. A leading zero is refused, so "05000" fails although 5000 is in
    // range.
    bool bDigits = !strPort.empty() && strPort.size() <= 5 && strPort[0] != '0';
    for (char chDigit : strPort) bDigits = bDigits && chDigit >= '0' && chDigit <= '9';
    // Text that is not a plain number becomes port 0, so that it fails the range test below and
    // shares its message with numbers such as 70000.
    const int nPort = bDigits ? std::stoi(strPort) : 0;
    if (nPort < 1 || nPort > 65535) {
        *pWhy = "port '" + strPort + "' is not a number from 1 to 65535";
        return -1;
    }
    const uint32_t nGroup = ntohl(stAddr.s_addr);
    if ((nGroup >> 28) != 0xE) {
        *pWhy = strGroup + " is not a multicast group (224.0.0.0/4)";
        return -1;
    }
    if ((nGroup >> 8) == 0xE00000) {
        *pWhy = strGroup + " is in 224.0.0.0/24, kept for link-local control traffic";
        return -1;
    }
    *pGroup = nGroup;
    *pPort = nPort;
    return 0;
}

// Takes one to eight comma-separated addresses, with blanks allowed around each. An empty text is
// a single empty item and is refused, so a source setting cannot be left blank to mean "no
// restriction".
int CConfigCheck::ParseSources(const std::string& strText, std::string* pWhy)
{
    const std::vector<std::string> vItems = Split(strText, ',');
    if (vItems.size() > 8) {
        *pWhy = "more than 8 sources";
        return -1;
    }
    for (const std::string& strRaw : vItems) {
        const std::string strItem = Trimmed(strRaw);
        struct in_addr stAddr;
        if (inet_pton(AF_INET, strItem.c_str(), &stAddr) != 1) {
            *pWhy = "'" + strItem + "' is not an IPv4 address";
            return -1;
        }
        const uint32_t nAddr = ntohl(stAddr.s_addr);
        if (nAddr == 0 || (nAddr >> 28) >= 0xE) {
            *pWhy = strItem + " is not a unicast sender address";
            return -1;
        }
    }
    return 0;
}

// Takes one or two keys separated by spaces; repeated spaces do no harm because empty items are
// dropped. A tab does not separate keys: it stays inside the item, which then fails the length
// test.
int CConfigCheck::ParseKeys(const std::string& strText, std::string* pWhy)
{
    // Only the shape is told, never the text: the value is a secret.
    std::vector<std::string> vKeys;
    for (const std::string& strItem : Split(strText, ' ')) {
        if (!Trimmed(strItem).empty()) vKeys.push_back(Trimmed(strItem));
    }
    if (vKeys.empty() || vKeys.size() > 2) {
        *pWhy = "give one or two keys, each inline: and 40 base64 characters (key text not shown)";
        return -1;
    }
    for (const std::string& strKey : vKeys) {
        static const char kPrefix[] = "inline:";
        // The length is tested first and bOk guards the loop, so characters are examined only in a
        // key of the right size and prefix. 40 base64 characters of 6 bits are 240 bits, the 30
        // bytes of key and salt.
        bool bOk = strKey.size() == 7 + kSrtpKeyTextLen && strKey.compare(0, 7, kPrefix) == 0;
        for (size_t i = 7; bOk && i < strKey.size(); ++i) bOk = SrtpBase64Value(strKey[i]) >= 0;
        if (!bOk) {
            *pWhy =
                "a key is not inline: and 40 base64 characters (a 16-byte key and a 14-byte "
                "salt; key text not shown)";
            return -1;
        }
    }
    return 0;
}

// The match is exact: case counts and blanks are not trimmed, so a trailing space is enough to
// refuse the name.
int CConfigCheck::ParseSuite(const std::string& strText, std::string* pWhy)
{
    if (strText == "AES_CM_128_HMAC_SHA1_80" || strText == "AES_CM_128_HMAC_SHA1_32") return 0;
    *pWhy = "'" + strText + "' is not AES_CM_128_HMAC_SHA1_80 or AES_CM_128_HMAC_SHA1_32";
    return -1;
}

// Runs the parser that belongs to nOffset and writes *pError only when it refuses. A null text is
// judged as an empty one, which all three parsers refuse.
int CConfigCheck::JudgeGuard(const cfg_setting& stOne, int nEntry, int nOffset,
                             const std::string& strPath, std::string* pError)
{
    const std::string strText = stOne.text != nullptr ? stOne.text : "";
    // The value is quoted in the message for sources and suites but left out for keys, so that key
    // text does not reach the error output. Keep this in step with ParseKeys, whose reasons leave
    // it out too.
    const bool bSecret = nOffset == CFG_ENTRY_SRTP_KEY;
    const std::string strWhere = strPath + ":" + std::to_string(stOne.line) + ": " +
                                 GuardName(nOffset) + std::to_string(nEntry) +
                                 (bSecret ? ": " : " = '" + strText + "': ");
    std::string strWhy;
    int nResult = nOffset == CFG_ENTRY_SOURCE ? ParseSources(strText, &strWhy)
                  : bSecret                   ? ParseKeys(strText, &strWhy)
                                              : ParseSuite(strText, &strWhy);
    if (nResult != 0) *pError = strWhere + strWhy;
    return nResult;
}

// Resets the channel count and the key flag, then updates them while it goes through the settings.
// After a refusal they may hold partial results, so they describe the file only when 0 is
// returned.
int CConfigCheck::Judge(const cfg_parsed& stFile, std::string* pError)
{
    const std::string strPath = stFile.path != nullptr ? stFile.path : "(null)";
    m_nChannels = 0;
    m_bHasKeys = false;
    // One of the two sections is enough: a file with only a network section passes with a channel
    // count of 0.
    if (!HasSection(stFile, CFG_SECTION_MULTICAST) && !HasSection(stFile, CFG_SECTION_NETWORK)) {
        *pError = strPath + ": no [multicast] or [network] section";
        return -1;
    }
    // group:port -> (entry, line) of the first entry that has it
    std::map<std::pair<uint32_t, int>, std::pair<int, int>> mapFirstUse;
    std::set<int> setChannels;
    // This pass runs ahead of the checks so that a key or suite may stand before its channel in
    // the file. It notes entry numbers only; a malformed channel is refused in the next loop.
    for (int i = 0; i < stFile.nSettings; ++i) {
        int nEntry = -1;
        if (stFile.settings[i].section == CFG_SECTION_MULTICAST &&
            IsChannelKey(stFile.settings[i].key, &nEntry)) {
            setChannels.insert(nEntry);
        }
    }
    for (int i = 0; i < stFile.nSettings; ++i) {
        const cfg_setting& stOne = stFile.settings[i];
        int nEntry = -1;
        int nOffset = 0;
        if (stOne.section == CFG_SECTION_MULTICAST && IsGuardKey(stOne.key, &nEntry, &nOffset)) {
            if (JudgeGuard(stOne, nEntry, nOffset, strPath, pError) != 0) return -1;
            // A key or suite needs a channel of the same number, whereas a source list is accepted
            // without one.
            if (nOffset != CFG_ENTRY_SOURCE && setChannels.count(nEntry) == 0) {
                *pError = strPath + ":" + std::to_string(stOne.line) + ": " + GuardName(nOffset) +
                          std::to_string(nEntry) + " without channel." + std::to_string(nEntry);
                return -1;
            }
            if (nOffset == CFG_ENTRY_SRTP_KEY) m_bHasKeys = true;
            continue;
        }
        if (stOne.section != CFG_SECTION_MULTICAST || !IsChannelKey(stOne.key, &nEntry)) continue;
        const std::string strText = stOne.text != nullptr ? stOne.text : "";
        const std::string strWhere = strPath + ":" + std::to_string(stOne.line) + ": channel." +
                                     std::to_string(nEntry) + " = '" + strText + "': ";
        if (nEntry >= kMaxServedEntries) {
            *pError = strWhere + "entries numbered " + std::to_string(kMaxServedEntries) +
                      " and above are never served";
            return -1;
        }
        uint32_t nGroup = 0;
        int nPort = 0;
        std::string strWhy;
        if (ParseChannel(strText, &nGroup, &nPort, &strWhy) != 0) {
            *pError = strWhere + strWhy;
            return -1;
        }
        // insert leaves an existing element alone and returns it, so the message can name the
        // earlier entry and its line. Both group and port must match: the same group on ports 5000
        // and 5002 makes two valid channels.
        const auto stInserted = mapFirstUse.insert({{nGroup, nPort}, {nEntry, stOne.line}});
        if (!stInserted.second) {
            *pError = strWhere + "the same group and port as channel." +
                      std::to_string(stInserted.first->second.first) + " (line " +
                      std::to_string(stInserted.first->second.second) + ")";
            return -1;
        }
        ++m_nChannels;
    }
    // Controls come last because they are compared with the complete map, wherever they stand in
    // the file.
    return JudgeControls(stFile, strPath, mapFirstUse, setChannels, pError);
}

// Applies the channel address rules to each control address, then requires that it differs from
// every channel's address, not just its own entry's, and that its entry has a channel.
int CConfigCheck::JudgeControls(
    const cfg_parsed& stFile, const std::string& strPath,
    const std::map<std::pair<uint32_t, int>, std::pair<int, int>>& mapChannels,
    const std::set<int>& setChannels, std::string* pError)
{
    for (int i = 0; i < stFile.nSettings; ++i) {
        const cfg_setting& stOne = stFile.settings[i];
        int nEntry = -1;
        if (stOne.section != CFG_SECTION_MULTICAST || !IsControlKey(stOne.key, &nEntry)) continue;
        const std::string strText = stOne.text != nullptr ? stOne.text : "";
        const std::string strWhere = strPath + ":" + std::to_string(stOne.line) + ": control." +
                                     std::to_string(nEntry) + " = '" + strText + "': ";
        uint32_t nGroup = 0;
        int nPort = 0;
        std::string strWhy;
        if (ParseChannel(strText, &nGroup, &nPort, &strWhy) != 0) {
            *pError = strWhere + strWhy;
            return -1;
        }
        // On a channel's own group and port, the control socket and the listen socket would
        // each take the other's datagrams.
        const auto it = mapChannels.find({nGroup, nPort});
        if (it != mapChannels.end()) {
            *pError = strWhere + "the group and port of channel." +
                      std::to_string(it->second.first) + " (line " +
                      std::to_string(it->second.second) + ")";
            return -1;
        }
        if (setChannels.count(nEntry) == 0) {
            *pError = strWhere + "there is no channel." + std::to_string(nEntry);
            return -1;
        }
    }
    return 0;
}

// pCtx must be null or point to a CConfigCheck object. With a null object or file the answer is -1
// and pErr is left untouched.
int CConfigCheck::Check(void* pCtx, const cfg_parsed* pFile, char* pErr, int nErrSize)
{
    CConfigCheck* pThis = static_cast<CConfigCheck*>(pCtx);
    if (pThis == nullptr || pFile == nullptr) return -1;
    std::string strError;
    // No exception may cross the C boundary of libcfg: a failure to allocate refuses the file.
    int nResult;
    try {
        nResult = pThis->Judge(*pFile, &strError);
    } catch (const std::exception& e) {
        strError = std::string(pFile->path != nullptr ? pFile->path : "(null)") + ": " + e.what();
        nResult = -1;
    }
    // The result does not depend on the buffer: a caller without one still gets -1. The size is
    // tested before the cast, since a negative value would become a huge size_t; snprintf cuts a
    // long message to fit and terminates it.
    if (nResult != 0 && pErr != nullptr && nErrSize > 0) {
        std::snprintf(pErr, static_cast<size_t>(nErrSize), "%s", strError.c_str());
    }
    return nResult;
}
