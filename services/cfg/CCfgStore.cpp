// Internal to libcfg: the store, and the C operations of cfg.h and cfg_store.h on top of it.
#include "CCfgStore.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "CCfgFileLoader.h"
#include "cfg.h"
#include "cfg_store.h"

namespace {

// A clean integer: optional '-', decimal digits, nothing else, within int range.
bool ParseCleanInt(const char* p, int& nOut)
{
    const char* pDigits = (*p == '-') ? p + 1 : p;
    // strtol skips leading blanks and takes a '+' by itself, so the first character after an
    // optional '-' is checked here: "-5" passes, while " 5", "+5", "- 5" and "" are refused.
    if (*pDigits < '0' || *pDigits > '9') {
        return false;
    }
    // strtol signals overflow through errno and never clears it, so a leftover value would make a
    // good number look out of range.
    errno = 0;
    char* pEnd = nullptr;
    long lValue = strtol(p, &pEnd, 10);
    // The stop position catches trailing text such as "12a". The int bounds matter where long is
    // wider than int: 3000000000 then converts without an error and is refused only here.
    if (errno != 0 || *pEnd != '\0' || lValue < INT_MIN || lValue > INT_MAX) {
        return false;
    }
    nOut = static_cast<int>(lValue);
    return true;
}

}  // namespace

CCfgStore& CCfgStore::GetInstance()
{
    static CCfgStore* pStore = new CCfgStore();  // never freed: readers may run during exit
    return *pStore;
}

int CCfgStore::GetInt(int nSection, int nKey, int nDef) const
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    auto it = m_stContent.mValues.find({nSection, nKey});
    if (it == m_stContent.mValues.end()) {
        return nDef;
    }
    if (it->second.bIsInt) {
        return it->second.nInt;
    }
    int nValue = 0;
    // Text that is not a clean integer counts as unset: a stored "1a" gives nDef, not 1.
    return ParseCleanInt(it->second.strText.c_str(), nValue) ? nValue : nDef;
}

void CCfgStore::CopyText(int nSection, int nKey, char* pBuf, int nSize, const char* pszDef) const
{
    // Declared outside the branch because pszText may point to it until the memcpy. The longest
    // int, "-2147483648", takes 12 bytes with its NUL.
    char szInt[16];
    const char* pszText = pszDef != nullptr ? pszDef : "";
    size_t nLen = strlen(pszText);
    // Held until the copy is done: pszText may point into the stored string, which a Set or
    // Replace on another thread could free.
    std::lock_guard<std::mutex> oLock(m_oMutex);
    auto it = m_stContent.mValues.find({nSection, nKey});
    if (it != m_stContent.mValues.end() && it->second.bIsInt) {
        snprintf(szInt, sizeof(szInt), "%d", it->second.nInt);
        pszText = szInt;
        nLen = strlen(szInt);
    } else if (it != m_stContent.mValues.end()) {
        pszText = it->second.strText.data();
        nLen = it->second.strText.size();
    }
    // With nSize 4, "abc" is copied whole and "hello" is cut to "hel". An nSize of 0 would make
    // the subtraction wrap to a huge length, which is why callers must rule it out.
    size_t nCopy = nLen < static_cast<size_t>(nSize) ? nLen : static_cast<size_t>(nSize) - 1;
    memcpy(pBuf, pszText, nCopy);
    pBuf[nCopy] = '\0';
}

void CCfgStore::Set(int nSection, int nKey, const CfgValue& stValue)
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    // The whole value is overwritten, its type flag included, so a text set over an integer turns
    // the key into a text.
    m_stContent.mValues[{nSection, nKey}] = stValue;
}

void CCfgStore::Unset(int nSection, int nKey)
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    m_stContent.mValues.erase({nSection, nKey});
}

void CCfgStore::Clear()
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    m_stContent = CfgContent();
}

void CCfgStore::SetListenNum(int nCount)
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    // Every negative count becomes -1, which makes ListenNum derive the number from the entries
    // again: with labels for entries 0 and 3 it gives 4.
    m_stContent.nListenNum = nCount < 0 ? -1 : nCount;
}

int CCfgStore::ListenNum() const
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    return m_stContent.ListenNum();
}

// The new content is built by the caller before the lock is taken. Comparing and swapping under
// one lock keeps a concurrent Set from slipping in between and missing from the result. The
// comparison has to come first, as the move empties stContent; if it throws, the old content is
// still in place.
std::set<int> CCfgStore::Replace(CfgContent stContent)
{
    std::lock_guard<std::mutex> oLock(m_oMutex);
    std::set<int> sChanged = CfgContent::ChangedSections(m_stContent, stContent);
    m_stContent = std::move(stContent);
    return sChanged;
}

extern "C" {

// The readers are called by the library, across a C boundary that no exception may cross: a
// store that cannot be created or locked reads as unset (the caller's default).
int cfg_get_int(int section, int key, int def)
{
    try {
        return CCfgStore::GetInstance().GetInt(section, key, def);
    } catch (...) {
        return def;
    }
}

int cfg_get_string(int section, int key, char* buf, int size, const char* def)
{
    if (buf == nullptr || size <= 0) {
        return -1;
    }
    try {
        CCfgStore::GetInstance().CopyText(section, key, buf, size, def);
    } catch (...) {
        // The buffer gets the default even on this failure, so a caller that ignores the result
        // still reads a terminated string.
        snprintf(buf, static_cast<size_t>(size), "%s", def != nullptr ? def : "");
        return -1;
    }
    // An unset key is a success too, with the default in buf.
    return 0;
}

int get_multicast_listen_num(void)
{
    try {
        return CCfgStore::GetInstance().ListenNum();
    } catch (...) {
        return 0;
    }
}

int cfg_set_int(int section, int key, int value)
{
    try {
        CfgValue stValue;
        stValue.bIsInt = true;
        stValue.nInt = value;
        CCfgStore::GetInstance().Set(section, key, stValue);
    } catch (const std::exception&) {
        return -1;  // out of memory: the key keeps its old value
    }
    return 0;
}

int cfg_set_string(int section, int key, const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    try {
        CfgValue stValue;
        stValue.strText = text;
        CCfgStore::GetInstance().Set(section, key, stValue);
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

int cfg_unset(int section, int key)
{
    CCfgStore::GetInstance().Unset(section, key);
    return 0;
}

int cfg_clear(void)
{
    CCfgStore::GetInstance().Clear();
    return 0;
}

int cfg_set_multicast_listen_num(int count)
{
    CCfgStore::GetInstance().SetListenNum(count);
    return 0;
}

int cfg_load_file(const char* path, int* changed, int maxChanged, int* nChanged, char* err,
                  int errSize)
{
    return cfg_load_file_checked(path, nullptr, nullptr, changed, maxChanged, nChanged, err,
                                 errSize);
}

// The file is parsed into a local value, then shown to check, and only then swapped into the
// store, so a file that fails to parse or is refused leaves the running settings as they were.
int cfg_load_file_checked(const char* path, cfg_check_fn check, void* ctx, int* changed,
                          int maxChanged, int* nChanged, char* err, int errSize)
{
    if (nChanged != nullptr) {
        *nChanged = 0;
    }
    std::string strErr;
    int nRet = -1;
    try {
        CfgContent stContent;
        CfgFileView stView;
        if (path == nullptr) {
            strErr = "(null): no file name";
        } else if (CCfgFileLoader::Load(path, stContent, strErr,
                                        check != nullptr ? &stView : nullptr) == 0) {
            nRet = 0;
            if (check != nullptr) {
                std::vector<cfg_setting> vSettings;
                vSettings.reserve(stView.vSettings.size());
                // The array borrows its texts from stView, so the pointers given to check are good
                // only until it returns.
                for (const CfgFileSetting& stOne : stView.vSettings) {
                    vSettings.push_back(cfg_setting{stOne.nSection, stOne.nKey,
                                                    stOne.strText.c_str(), stOne.nLine});
                }
                const cfg_parsed stParsed = {
                    path, vSettings.data(), static_cast<int>(vSettings.size()),
                    stView.vSections.data(), static_cast<int>(stView.vSections.size())};
                char szWhy[512] = "";
                // No store lock is held here, so check may itself read the current settings, which
                // are still the old ones.
                if (check(ctx, &stParsed, szWhy, sizeof(szWhy)) != 0) {
                    // A check that refuses without writing a reason leaves szWhy empty, and the
                    // message becomes "FILE: refused".
                    strErr = szWhy[0] != '\0' ? szWhy : std::string(path) + ": refused";
                    nRet = -1;
                }
            }
        }
        if (nRet == 0) {
            // Values set earlier through cfg_set_int or cfg_set_string are dropped unless the file
            // holds them too.
            std::set<int> sChanged = CCfgStore::GetInstance().Replace(std::move(stContent));
            // Without an array, *nChanged tells how many sections changed.
            int nCount = 0;
            // Sections come out in ascending order. With an array, the count covers only what was
            // stored: changes in 0, 2 and 5 with maxChanged 2 give 0, 2 and a count of 2.
            for (int nSection : sChanged) {
                if (changed == nullptr) {
                    ++nCount;
                } else if (nCount < maxChanged) {
                    changed[nCount++] = nSection;
                }
            }
            if (nChanged != nullptr) {
                *nChanged = nCount;
            }
        }
    } catch (const std::exception& e) {
        const char* pWhat =
            dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "out of memory" : e.what();
        // The message is made without allocating: memory may be what ran out.
        if (err != nullptr && errSize > 0) {
            snprintf(err, static_cast<size_t>(errSize), "%s: %s", path != nullptr ? path : "(null)",
                     pWhat);
        }
        return -1;
    }
    // Success writes an empty string, so no old message stays in err.
    if (err != nullptr && errSize > 0) {
        snprintf(err, static_cast<size_t>(errSize), "%s", nRet == 0 ? "" : strErr.c_str());
    }
    return nRet;
}

}  // extern "C"
