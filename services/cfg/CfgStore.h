// Internal to libcfg: the process-wide store behind cfg.h and cfg_store.h.
// Locking: m_mtx guards m_content; every member takes it, and none calls out while holding it,
// so readers on any thread see either the old or the new value of a key, never a torn one.
#ifndef TOLVANE_SERVICES_CFG_STORE_IMPL_H
#define TOLVANE_SERVICES_CFG_STORE_IMPL_H

#include <mutex>
#include <set>
#include <string>

#include "CfgContent.h"

class CfgStore {
public:
    // Created on first use (thread-safe), never destroyed before the process ends.
    static CfgStore& Instance();

    // False (out untouched) when (section, key) holds no value.
    bool Get(int nSection, int nKey, CfgValue& out) const;
    void Set(int nSection, int nKey, const CfgValue& value);
    void Unset(int nSection, int nKey);
    void Clear();
    void SetListenNum(int nCount);
    int ListenNum() const;
    // Puts content in place of everything held; returns the sections that changed.
    std::set<int> Replace(CfgContent content);

private:
    CfgStore() = default;

    mutable std::mutex m_mtx;
    CfgContent m_content;
};

#endif
