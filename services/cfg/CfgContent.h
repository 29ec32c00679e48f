// Internal to libcfg: what the configuration store holds, as a plain value that the file loader
// builds and the store swaps in whole.
#ifndef TOLVANE_SERVICES_CFG_CONTENT_H
#define TOLVANE_SERVICES_CFG_CONTENT_H

#include <map>
#include <set>
#include <string>
#include <utility>

// One stored value. An integer set with cfg_set_int is kept as an integer; a text keeps its
// bytes. Both can be read either way (cfg_get_int parses a text, cfg_get_string prints an int).
struct CfgValue {
    bool bIsInt = false;
    int nInt = 0;
    std::string strText;

    bool operator==(const CfgValue& stOther) const
    {
        return bIsInt == stOther.bIsInt &&
               (bIsInt ? nInt == stOther.nInt : strText == stOther.strText);
    }
    bool operator!=(const CfgValue& stOther) const { return !(*this == stOther); }
};

struct CfgContent {
    std::map<std::pair<int, int>, CfgValue> mValues;  // by (section, key)
    int nListenNum = -1;                              // -1: derived from section 19's keys

    // Number of multicast entries: nListenNum when fixed, else one more than the highest entry
    // whose channel or label key (cfg_keys.h) is set in section 19.
    int ListenNum() const;
    // The sections whose values (or, for section 19, the entry count) differ between a and b.
    static std::set<int> ChangedSections(const CfgContent& stA, const CfgContent& stB);
};

#endif
