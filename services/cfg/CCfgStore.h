// Internal to libcfg: the process-wide store behind cfg.h and cfg_store.h.
// Locking: m_oMutex guards m_stContent; every member takes it, and none calls out while holding it,
// so readers on any thread see either the old or the new value of a key, never a torn one.
#ifndef TOLVANE_SERVICES_CFG_STORE_IMPL_H
#define TOLVANE_SERVICES_CFG_STORE_IMPL_H

#include <mutex>
#include <set>
#include <string>

#include "CfgContent.h"

class CCfgStore {
public:
    // Created on first use (thread-safe), never destroyed before the process ends.
    static CCfgStore& GetInstance();

    // The stored integer (a text only when it is a clean integer), else nDef. Never allocates.
    int GetInt(int nSection, int nKey, int nDef) const;
    // Copies the stored text (an integer printed in decimal), else pszDef, into pBuf, cut to
    // nSize - 1 bytes and NUL-terminated. REQUIRES: pBuf != NULL, nSize > 0. Never allocates.
    void CopyText(int nSection, int nKey, char* pBuf, int nSize, const char* pszDef) const;
    void Set(int nSection, int nKey, const CfgValue& stValue);
    void Unset(int nSection, int nKey);
    void Clear();
    void SetListenNum(int nCount);
    int ListenNum() const;
    // Puts stContent in place of everything held; returns the sections that changed.
    std::set<int> Replace(CfgContent stContent);

private:
    CCfgStore() = default;

    mutable std::mutex m_oMutex;
    CfgContent m_stContent;
};

#endif
