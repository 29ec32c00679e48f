/*
 * Adds sanitizer options to environment variables with setenv and keeps each earlier state so that
 * the destructor can put it back.
 */
#include "SanitizerEnv.h"

#include <cstdlib>

CSanitizerEnv::CSanitizerEnv(bool bNoLeakCheck)
{
    Append("TSAN_OPTIONS", "atexit_sleep_ms=0");
    if (bNoLeakCheck) Append("ASAN_OPTIONS", "detect_leaks=0");
}

CSanitizerEnv::~CSanitizerEnv()
{
    for (const auto& saved : m_saved) {
        if (saved.second.first) {
            setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
        } else {
            unsetenv(saved.first.c_str());
        }
    }
}

void CSanitizerEnv::Append(const char* pName, const char* pSetting)
{
    const char* pOld = getenv(pName);
    // Saved before setenv, which may invalidate pOld; the flag tells an unset variable from an
    // empty one.
    m_saved.push_back({pName, {pOld != nullptr, pOld != nullptr ? pOld : ""}});
    const std::string strNew =
        pOld != nullptr && *pOld != '\0' ? std::string(pOld) + ":" + pSetting : pSetting;
    setenv(pName, strNew.c_str(), 1);
}
