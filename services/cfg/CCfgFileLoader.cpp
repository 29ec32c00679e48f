// Internal to libcfg: the configuration file loader.
//
// libinih splits the file into sections and "key = value" pairs; we read the lines for it, so
// that we know the line of every pair (its handler is not told) and can give leading blanks no
// meaning (inih would take an indented line as the continuation of the previous value).
#include "CCfgFileLoader.h"

#include <errno.h>
#include <fcntl.h>
#include <ini.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "cfg.h"

namespace {

// One load in progress; the user pointer of both inih callbacks.
struct LoadState {
    const std::string* pText = nullptr;  // the whole file, read before parsing starts
    size_t nPos = 0;                     // start of the next line in *pText
    int nLine = 0;                       // physical line last handed to inih
    int nErrLine = 0;                    // first line with a fault we found, 0 when none
    std::string strWhat;                 // what is wrong at nErrLine
    CfgContent stContent;
    std::map<std::pair<int, int>, int> mFirstLine;  // (section, key) -> line that set it
    int nCountLine = 0;                             // line of "count", 0 when none
    std::vector<CfgFileSetting> vSettings;          // every value taken, in file order
    std::vector<int> vSections;                     // sections with a header, first seen first

    void Fail(const std::string& strWhy)
    {
        if (nErrLine == 0) {
            nErrLine = nLine;
            strWhat = strWhy;
        }
    }
};

// A clean non-negative decimal number that fits an int: "0", "42"; not "", "+1", "1a", "-1".
bool ParseNumber(const std::string& strText, int& nOut)
{
    if (strText.empty() || strText.size() > 10) {
        return false;
    }
    long long llValue = 0;
    for (char chDigit : strText) {
        if (chDigit < '0' || chDigit > '9') {
            return false;
        }
        llValue = llValue * 10 + (chDigit - '0');
    }
    if (llValue > INT_MAX) {
        return false;
    }
    nOut = static_cast<int>(llValue);
    return true;
}

std::string Trim(const char* psz)
{
    std::string strText(psz);
    size_t nStart = strText.find_first_not_of(" \t");
    if (nStart == std::string::npos) {
        return "";
    }
    size_t nEnd = strText.find_last_not_of(" \t");
    return strText.substr(nStart, nEnd - nStart + 1);
}

int SectionNumber(const std::string& strName);

// Notes the section that a header line names, so that a section with a header and no setting
// is known too (inih reports settings only).
void NoteHeader(LoadState& stState, const char* pLine, size_t nLen)
{
    if (nLen == 0 || pLine[0] != '[') {
        return;
    }
    const char* pEnd = static_cast<const char*>(memchr(pLine, ']', nLen));
    if (pEnd == nullptr) {
        return;  // inih refuses the line
    }
    const int nSection = SectionNumber(Trim(std::string(pLine + 1, pEnd).c_str()));
    if (nSection >= 0 && std::find(stState.vSections.begin(), stState.vSections.end(), nSection) ==
                             stState.vSections.end()) {
        stState.vSections.push_back(nSection);
    }
}

// Hands inih the next physical line of the text, its leading blanks removed. A line longer
// than inih's buffer is a fault of its own: cut, it would be read as two.
char* ReadLine(char* pBuf, int nSize, void* pUser)
{
    LoadState* pState = static_cast<LoadState*>(pUser);
    const std::string& strText = *pState->pText;
    if (pState->nPos >= strText.size()) {
        return nullptr;
    }
    size_t nEnd = strText.find('\n', pState->nPos);
    nEnd = nEnd == std::string::npos ? strText.size() : nEnd + 1;
    const char* pLine = strText.data() + pState->nPos;
    size_t nLen = nEnd - pState->nPos;
    pState->nPos = nEnd;
    ++pState->nLine;
    const void* pNul = memchr(pLine, '\0', nLen);
    if (pNul != nullptr) {
        nLen = static_cast<size_t>(static_cast<const char*>(pNul) - pLine);
    }
    while (nLen > 0 && (*pLine == ' ' || *pLine == '\t')) {
        ++pLine;
        --nLen;
    }
    if (pState->nLine == 1 && nLen >= 3 && memcmp(pLine, "\xEF\xBB\xBF", 3) == 0) {
        NoteHeader(*pState, pLine + 3, nLen - 3);  // inih drops the byte-order mark itself
    } else {
        NoteHeader(*pState, pLine, nLen);
    }
    if (nLen + 1 > static_cast<size_t>(nSize)) {
        pState->Fail("line longer than " + std::to_string(nSize - 3) + " characters");
        nLen = static_cast<size_t>(nSize) - 1;
    }
    memcpy(pBuf, pLine, nLen);
    pBuf[nLen] = '\0';
    return pBuf;
}

// Reads the whole file through one descriptor. O_NONBLOCK keeps a FIFO or a device put in its
// place from blocking the open; only a regular file (a link to one is fine) of at most
// CFG_FILE_MAX_BYTES is read. 0, or -1 with "FILE: reason" in strErr.
int ReadWholeFile(const std::string& strPath, std::string& strText, std::string& strErr)
{
    const int nFd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFd < 0) {
        strErr = strPath + ": cannot open: " + strerror(errno);
        return -1;
    }
    struct stat stInfo;
    int nResult = -1;
    if (fstat(nFd, &stInfo) != 0) {
        strErr = strPath + ": cannot open: " + strerror(errno);
    } else if (!S_ISREG(stInfo.st_mode)) {
        strErr = strPath + ": not a regular file";
    } else if (stInfo.st_size > CCfgFileLoader::MAX_BYTES) {
        strErr = strPath + ": larger than 1 MiB";
    } else {
        // Read in pieces into text that grows with what arrives: a 1 KiB file costs about
        // 1 KiB, not the 1 MiB bound. Reading goes on past the size fstat gave, so a file that
        // grew meanwhile is still caught at one byte over the bound.
        strText.clear();
        strText.reserve(static_cast<size_t>(stInfo.st_size) + 1);
        char aChunk[4096];
        for (;;) {
            const ssize_t nRead = read(nFd, aChunk, sizeof(aChunk));
            if (nRead < 0 && errno == EINTR) {
                continue;
            }
            if (nRead < 0) {
                strErr = strPath + ": read error: " + strerror(errno);
                break;
            }
            if (nRead == 0) {
                nResult = 0;
                break;
            }
            strText.append(aChunk, static_cast<size_t>(nRead));
            if (strText.size() > static_cast<size_t>(CCfgFileLoader::MAX_BYTES)) {
                strErr = strPath + ": larger than 1 MiB";
                break;
            }
        }
    }
    close(nFd);
    return nResult;
}

// Resolves a section header to its number; -1 when it names none.
int SectionNumber(const std::string& strName)
{
    if (strName == "multicast") {
        return CFG_SECTION_MULTICAST;
    }
    if (strName == "network") {
        return CFG_SECTION_NETWORK;
    }
    int nSection = -1;
    return ParseNumber(strName, nSection) ? nSection : -1;
}

// "prefix.N" -> N; -1 when strKey has another shape or N is too large for an entry key.
int EntryNumber(const std::string& strKey, const char* pszPrefix)
{
    size_t nPrefix = strlen(pszPrefix);
    if (strKey.compare(0, nPrefix, pszPrefix) != 0) {
        return -1;
    }
    int nEntry = -1;
    if (!ParseNumber(strKey.substr(nPrefix), nEntry) || nEntry > CFG_ENTRY_MAX_INDEX) {
        return -2;
    }
    return nEntry;
}

// Resolves a key of a section to its number; -1 with a fault recorded when it names none.
// "count" of [multicast] is handled by the caller.
int KeyNumber(LoadState& stState, int nSection, const std::string& strSection,
              const std::string& strKey)
{
    int nKey = -1;
    if (ParseNumber(strKey, nKey)) {
        return nKey;
    }
    if (nSection == CFG_SECTION_MULTICAST) {
        // Entry N's keys: CFG_ENTRY_KEY(N, the offset of its name).
        static const struct {
            const char* pszPrefix;
            int nOffset;
        } kEntryKeys[] = {{"label.", CFG_ENTRY_LABEL},     {"channel.", CFG_ENTRY_CHANNEL},
                          {"source.", CFG_ENTRY_SOURCE},   {"key.", CFG_ENTRY_SRTP_KEY},
                          {"control.", CFG_ENTRY_CONTROL}, {"suite.", CFG_ENTRY_SUITE}};
        for (const auto& stEntryKey : kEntryKeys) {
            int nEntry = EntryNumber(strKey, stEntryKey.pszPrefix);
            if (nEntry >= 0) {
                return CFG_ENTRY_KEY(nEntry, stEntryKey.nOffset);
            }
            if (nEntry == -2) {
                stState.Fail("bad entry number in '" + strKey + "'");
                return -1;
            }
        }
        if (strKey == "recv_buffer") {
            return CFG_KEY_RECV_BUFFER;
        }
    }
    if (nSection == CFG_SECTION_NETWORK) {
        if (strKey == "up") {
            return CFG_NETWORK_KEY_UP;
        }
        if (strKey == "ip") {
            return CFG_NETWORK_KEY_IP;
        }
    }
    stState.Fail("unknown key '" + strKey + "' in [" + strSection + "]");
    return -1;
}

int OnPair(void* pUser, const char* pszSection, const char* pszName, const char* pszValue)
{
    LoadState& stState = *static_cast<LoadState*>(pUser);
    if (stState.nErrLine != 0) {
        return 1;  // the first fault is the one reported; the rest is not looked at
    }
    std::string strSection = Trim(pszSection);
    std::string strKey = Trim(pszName);
    std::string strValue = pszValue != nullptr ? pszValue : "";
    if (strSection.empty()) {
        stState.Fail("'" + strKey + "' comes before any [section]");
        return 0;
    }
    int nSection = SectionNumber(strSection);
    if (nSection < 0) {
        stState.Fail("unknown section [" + strSection + "] (use multicast, network or a number)");
        return 0;
    }
    if (nSection == CFG_SECTION_MULTICAST && strKey == "count") {
        int nCount = -1;
        if (stState.nCountLine != 0) {
            stState.Fail("'count' given twice (first on line " +
                         std::to_string(stState.nCountLine) + ")");
        } else if (!ParseNumber(strValue, nCount)) {
            stState.Fail("count must be a whole number of 0 or more, not '" + strValue + "'");
        } else {
            stState.stContent.nListenNum = nCount;
            stState.nCountLine = stState.nLine;
        }
        return stState.nErrLine == 0 ? 1 : 0;
    }
    int nKey = KeyNumber(stState, nSection, strSection, strKey);
    if (nKey < 0) {
        return 0;
    }
    if (nSection == CFG_SECTION_NETWORK && nKey == 5 && strValue != "0" && strValue != "1") {
        stState.Fail("up must be 0 or 1, not '" + strValue + "'");
        return 0;
    }
    if (nSection == CFG_SECTION_MULTICAST && nKey == CFG_KEY_RECV_BUFFER) {
        int nBytes = -1;
        if (!ParseNumber(strValue, nBytes) || nBytes > CFG_RECV_BUFFER_MAX) {
            stState.Fail("recv_buffer must be a whole number of bytes from 0 to " +
                         std::to_string(CFG_RECV_BUFFER_MAX) + ", not '" + strValue + "'");
            return 0;
        }
    }
    auto itFirst = stState.mFirstLine.find({nSection, nKey});
    if (itFirst != stState.mFirstLine.end()) {
        stState.Fail("'" + strKey + "' sets key " + std::to_string(nKey) + " of section " +
                     std::to_string(nSection) + " again (first on line " +
                     std::to_string(itFirst->second) + ")");
        return 0;
    }
    stState.mFirstLine[{nSection, nKey}] = stState.nLine;
    stState.vSettings.push_back(CfgFileSetting{nSection, nKey, strValue, stState.nLine});
    CfgValue stValue;
    stValue.strText = strValue;
    stState.stContent.mValues[{nSection, nKey}] = stValue;
    return 1;
}

}  // namespace

int CCfgFileLoader::Load(const std::string& strPath, CfgContent& stOut, std::string& strErr,
                         CfgFileView* pView)
{
    std::string strText;
    if (ReadWholeFile(strPath, strText, strErr) != 0) {
        return -1;
    }
    LoadState stState;
    stState.pText = &strText;
    int nRc = ini_parse_stream(ReadLine, &stState, OnPair, &stState);
    if (nRc < 0) {
        strErr = strPath + ": out of memory";
        return -1;
    }
    // inih reports the first line it could not split, or that our handler refused.
    if (nRc > 0 && (stState.nErrLine == 0 || nRc < stState.nErrLine)) {
        strErr = strPath + ":" + std::to_string(nRc) + ": expected [section] or key = value";
        return -1;
    }
    if (stState.nErrLine != 0) {
        strErr = strPath + ":" + std::to_string(stState.nErrLine) + ": " + stState.strWhat;
        return -1;
    }
    stOut = std::move(stState.stContent);
    if (pView != nullptr) {
        pView->vSettings = std::move(stState.vSettings);
        pView->vSections = std::move(stState.vSections);
    }
    return 0;
}
