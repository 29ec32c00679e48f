// Internal to tolvaned: what the daemon requires of a configuration file beyond its syntax,
// judged before the file may replace the configuration in force (cfg_load_file_checked). The
// library checks channel entries again when it loads them, but only logs and skips what it
// cannot use; here the operator is told at the line that is wrong, and the file is not taken:
// - the file has a [multicast] or a [network] section (an empty file is not a configuration);
// - every channel entry is GROUP:PORT, GROUP a dotted IPv4 multicast group outside
//   224.0.0.0/24 (link-local control), PORT a decimal number from 1 to 65535, nothing else;
// - no group:port is given to two entries (one page would be reported twice);
// - a channel's guards, when given, are usable: source.N is up to 8 IPv4 unicast addresses
//   separated by commas, key.N one or two SDES inline keys ("inline:" and the base64 of a
//   16-byte key and 14-byte salt), suite.N AES_CM_128_HMAC_SHA1_80 or _32, and neither key.N
//   nor suite.N is given without channel.N. A key's text never appears in an error.
// - every control address (control.N) is GROUP:PORT by the same rules, belongs to an entry
//   that has a channel, and is no channel's group:port (channels may share one);
// - no channel entry is numbered CFG_ENTRY_COUNT_MAX (1024) or above (the library reads no
//   further).
// Main thread only.
#ifndef TOLVANE_HOST_CCONFIGCHECK_H
#define TOLVANE_HOST_CCONFIGCHECK_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "cfg_store.h"

class CConfigCheck {
public:
    // A cfg_check_fn; pCtx is a CConfigCheck, which keeps what it found of the file.
    static int Check(void* pCtx, const cfg_parsed* pFile, char* pErr, int nErrSize);
    // One channel entry's text. 0 with the group (host order) and port; -1 with what is wrong
    // in *pWhy (no file or line).
    static int ParseChannel(const std::string& strText, uint32_t* pGroup, int* pPort,
                            std::string* pWhy);

    // One guard's text (source list, keys, suite); 0, or -1 with *pWhy.
    static int ParseSources(const std::string& strText, std::string* pWhy);
    static int ParseKeys(const std::string& strText, std::string* pWhy);
    static int ParseSuite(const std::string& strText, std::string* pWhy);

    // Channel entries of the last file checked.
    int GetChannelCount() const { return m_nChannels; }
    // True when the last file checked holds at least one key.N.
    bool HasKeys() const { return m_bHasKeys; }

private:
    int Judge(const cfg_parsed& stFile, std::string* pError);
    // The control.N entries, once every channel entry has been judged; channels maps each
    // channel's (group, port) to its (entry, line); setChannels holds the entries that have one.
    static int JudgeControls(
        const cfg_parsed& stFile, const std::string& strPath,
        const std::map<std::pair<uint32_t, int>, std::pair<int, int>>& mapChannels,
        const std::set<int>& setChannels, std::string* pError);

    int JudgeGuard(const cfg_setting& stOne, int nEntry, int nOffset, const std::string& strPath,
                   std::string* pError);

    int m_nChannels = 0;
    bool m_bHasKeys = false;
};

#endif
