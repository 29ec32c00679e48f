// Internal to libcfg: queries on a CfgContent value. No locking here: the store calls these
// with its own lock held, the loader on a value that only it sees.
#include "CfgContent.h"

#include "cfg.h"

int CfgContent::ListenNum() const
{
    if (nListenNum >= 0) {
        return nListenNum;
    }
    int nMax = 0;
    // An entry counts from its label or its channel key on.
    auto it = mValues.lower_bound({CFG_SECTION_MULTICAST, CFG_ENTRY_KEY(0, CFG_ENTRY_LABEL)});
    for (; it != mValues.end() && it->first.first == CFG_SECTION_MULTICAST; ++it) {
        int nOffset = CFG_ENTRY_LABEL + (it->first.second - CFG_ENTRY_LABEL) % CFG_ENTRY_KEYS;
        int nEntry = (it->first.second - CFG_ENTRY_LABEL) / CFG_ENTRY_KEYS;
        if ((nOffset == CFG_ENTRY_LABEL || nOffset == CFG_ENTRY_CHANNEL) && nEntry + 1 > nMax) {
            nMax = nEntry + 1;
        }
    }
    return nMax;
}

std::set<int> CfgContent::ChangedSections(const CfgContent& stA, const CfgContent& stB)
{
    std::set<int> sChanged;
    auto ia = stA.mValues.begin();
    auto ib = stB.mValues.begin();
    // Both maps are ordered by (section, key): one merge walk finds every difference.
    while (ia != stA.mValues.end() || ib != stB.mValues.end()) {
        if (ib == stB.mValues.end() || (ia != stA.mValues.end() && ia->first < ib->first)) {
            sChanged.insert(ia->first.first);
            ++ia;
        } else if (ia == stA.mValues.end() || ib->first < ia->first) {
            sChanged.insert(ib->first.first);
            ++ib;
        } else {
            if (ia->second != ib->second) {
                sChanged.insert(ia->first.first);
            }
            ++ia;
            ++ib;
        }
    }
    if (stA.ListenNum() != stB.ListenNum()) {
        sChanged.insert(CFG_SECTION_MULTICAST);
    }
    return sChanged;
}
