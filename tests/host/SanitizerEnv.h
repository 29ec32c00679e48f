// Test support for the end-to-end tests of tolvaned: sanitizer settings for the child
// processes started while it lives.
// Sanitizer settings added to the environment of the processes started while it lives, the
// environment restored at its end. LeakSanitizer
// needs a thread of its own at exit, which a process limit refuses (so its check is off under
// one), and ThreadSanitizer waits a second at exit while other threads run (a wait of its own,
// not the daemon's).
#ifndef TOLVANE_TESTS_SANITIZERENV_H
#define TOLVANE_TESTS_SANITIZERENV_H

#include <string>
#include <utility>
#include <vector>

class CSanitizerEnv {
public:
    // Always atexit_sleep_ms=0 for ThreadSanitizer; with bNoLeakCheck also detect_leaks=0.
    explicit CSanitizerEnv(bool bNoLeakCheck);
    ~CSanitizerEnv();
    CSanitizerEnv(const CSanitizerEnv&) = delete;
    CSanitizerEnv& operator=(const CSanitizerEnv&) = delete;

private:
    void Append(const char* pName, const char* pSetting);

    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

#endif
