// Internal to libcfg: the store, and the C operations of cfg.h and cfg_store.h on top of it.
#include "CfgStore.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfg.h"
#include "cfg_store.h"

CfgStore& CfgStore::Instance()
{
    // If the construction throws, the static stays uninitialised and the next call tries again.
    static CfgStore* pStore = new CfgStore();  // never freed: readers may run during exit
    return *pStore;
}

bool CfgStore::Get(int nSection, int nKey, CfgValue& out) const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_content.mValues.find({nSection, nKey});
    if (it == m_content.mValues.end()) {
        return false;
    }
    out = it->second;
    return true;
}

void CfgStore::Set(int nSection, int nKey, const CfgValue& value)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // The whole value is overwritten, its kind included, so a key that held a text can become an
    // integer.
    m_content.mValues[{nSection, nKey}] = value;
}

void CfgStore::Unset(int nSection, int nKey)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_content.mValues.erase({nSection, nKey});
}

void CfgStore::Clear()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_content = CfgContent();
}

void CfgStore::SetListenNum(int nCount)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // Each negative count is stored as -1, so -5 and -1 both mean that no count is fixed.
    m_content.nListenNum = nCount < 0 ? -1 : nCount;
}

int CfgStore::ListenNum() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_content.ListenNum();
}

std::set<int> CfgStore::Replace(CfgContent content)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // The comparison has to come before the move, which overwrites the old content. One lock
    // covers both, so no Set can slip in between and be missing from the result.
    std::set<int> sChanged = CfgContent::ChangedSections(m_content, content);
    m_content = std::move(content);
    return sChanged;
}

namespace {

// A clean integer: optional '-', decimal digits, nothing else, within int range.
bool ParseCleanInt(const std::string& str, int& nOut)
{
    const char* p = str.c_str();
    const char* q = (*p == '-') ? p + 1 : p;
    if (*q < '0' || *q > '9') {
        return false;
    }
    errno = 0;
    char* pEnd = nullptr;
    long lValue = strtol(p, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || lValue < INT_MIN || lValue > INT_MAX) {
        return false;
    }
    nOut = static_cast<int>(lValue);
    return true;
}

}  // namespace

extern "C" {

int cfg_get_int(int section, int key, int def)
{
    CfgValue value;
    if (!CfgStore::Instance().Get(section, key, value)) {
        return def;
    }
    if (value.bIsInt) {
        return value.nInt;
    }
    int nValue = 0;
    return ParseCleanInt(value.strText, nValue) ? nValue : def;
}

int cfg_get_string(int section, int key, char* buf, int size, const char* def)
{
    if (buf == nullptr || size <= 0) {
        return -1;
    }
    CfgValue value;
    std::string strText;
    if (!CfgStore::Instance().Get(section, key, value)) {
        strText = def != nullptr ? def : "";
    } else if (value.bIsInt) {
        strText = std::to_string(value.nInt);
    } else {
        strText = value.strText;
    }
    size_t nCopy = strText.size() < static_cast<size_t>(size) ? strText.size()
                                                             : static_cast<size_t>(size) - 1;
    memcpy(buf, strText.data(), nCopy);
    buf[nCopy] = '\0';
    return 0;
}

int get_multicast_listen_num(void)
{
    return CfgStore::Instance().ListenNum();
}

int cfg_set_int(int section, int key, int value)
{
    CfgValue v;
    v.bIsInt = true;
    v.nInt = value;
    CfgStore::Instance().Set(section, key, v);
    return 0;
}

int cfg_set_string(int section, int key, const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    CfgValue v;
    v.strText = text;
    CfgStore::Instance().Set(section, key, v);
    return 0;
}

int cfg_unset(int section, int key)
{
    CfgStore::Instance().Unset(section, key);
    return 0;
}

int cfg_clear(void)
{
    CfgStore::Instance().Clear();
    return 0;
}

int cfg_set_multicast_listen_num(int count)
{
    CfgStore::Instance().SetListenNum(count);
    return 0;
}

}  // extern "C"
