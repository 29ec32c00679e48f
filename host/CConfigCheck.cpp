#include "CConfigCheck.h"

#include <arpa/inet.h>

#include <cstdio>
#include <exception>
#include <map>
#include <utility>

#include "tolvane/tolvane.h"

namespace {

// Section 19 keeps entry N's "group:port" under key 16 * N + 17.
// The library reads entries 0 to 1023 and no further: an entry numbered above would be taken
// by the file and then never served.
const int kMaxServedEntries = 1024;

bool IsChannelKey(int nKey, int* pEntry)
{
    if (nKey < 17 || (nKey - 17) % 16 != 0) return false;
    *pEntry = (nKey - 17) / 16;
    return true;
}

// Entry N's control address ("group:port") is key 16 * N + 20.
bool IsControlKey(int nKey, int* pEntry)
{
    if (nKey < 20 || (nKey - 20) % 16 != 0) return false;
    *pEntry = (nKey - 20) / 16;
    return true;
}

bool HasSection(const cfg_parsed& file, int nSection)
{
    for (int i = 0; i < file.nSections; ++i) {
        if (file.sections[i] == nSection) return true;
    }
    return false;
}

}  // namespace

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
    struct in_addr addr;
    // inet_pton takes exactly four decimal parts: no blanks, no other text, no octal.
    if (inet_pton(AF_INET, strGroup.c_str(), &addr) != 1) {
        *pWhy = "'" + strGroup + "' is not an IPv4 address";
        return -1;
    }
    bool bDigits = !strPort.empty() && strPort.size() <= 5 && strPort[0] != '0';
    for (char c : strPort) bDigits = bDigits && c >= '0' && c <= '9';
    const int nPort = bDigits ? std::stoi(strPort) : 0;
    if (nPort < 1 || nPort > 65535) {
        *pWhy = "port '" + strPort + "' is not a number from 1 to 65535";
        return -1;
    }
    const uint32_t nGroup = ntohl(addr.s_addr);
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

int CConfigCheck::Judge(const cfg_parsed& file, std::string* pError)
{
    const std::string strPath = file.path != nullptr ? file.path : "(null)";
    m_nChannels = 0;
    if (!HasSection(file, CFG_SECTION_MULTICAST) && !HasSection(file, CFG_SECTION_NETWORK)) {
        *pError = strPath + ": no [multicast] or [network] section";
        return -1;
    }
    // group:port -> (entry, line) of the first entry that has it
    std::map<std::pair<uint32_t, int>, std::pair<int, int>> firstUse;
    for (int i = 0; i < file.nSettings; ++i) {
        const cfg_setting& one = file.settings[i];
        int nEntry = -1;
        if (one.section != CFG_SECTION_MULTICAST || !IsChannelKey(one.key, &nEntry)) continue;
        const std::string strText = one.text != nullptr ? one.text : "";
        const std::string strWhere = strPath + ":" + std::to_string(one.line) + ": channel." +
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
        const auto inserted = firstUse.insert({{nGroup, nPort}, {nEntry, one.line}});
        if (!inserted.second) {
            *pError = strWhere + "the same group and port as channel." +
                      std::to_string(inserted.first->second.first) + " (line " +
                      std::to_string(inserted.first->second.second) + ")";
            return -1;
        }
        ++m_nChannels;
    }
    return JudgeControls(file, strPath, firstUse, pError);
}

int CConfigCheck::JudgeControls(
    const cfg_parsed& file, const std::string& strPath,
    const std::map<std::pair<uint32_t, int>, std::pair<int, int>>& channels, std::string* pError)
{
    std::map<int, bool> hasChannel;
    for (const auto& entry : channels) hasChannel[entry.second.first] = true;
    for (int i = 0; i < file.nSettings; ++i) {
        const cfg_setting& one = file.settings[i];
        int nEntry = -1;
        if (one.section != CFG_SECTION_MULTICAST || !IsControlKey(one.key, &nEntry)) continue;
        const std::string strText = one.text != nullptr ? one.text : "";
        const std::string strWhere = strPath + ":" + std::to_string(one.line) + ": control." +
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
        const auto it = channels.find({nGroup, nPort});
        if (it != channels.end()) {
            *pError = strWhere + "the group and port of channel." +
                      std::to_string(it->second.first) + " (line " +
                      std::to_string(it->second.second) + ")";
            return -1;
        }
        if (hasChannel.count(nEntry) == 0) {
            *pError = strWhere + "there is no channel." + std::to_string(nEntry);
            return -1;
        }
    }
    return 0;
}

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
    if (nResult != 0 && pErr != nullptr && nErrSize > 0) {
        std::snprintf(pErr, static_cast<size_t>(nErrSize), "%s", strError.c_str());
    }
    return nResult;
}
