// Test support: a temporary directory that a test removes when it ends.
#ifndef TOLVANE_TESTS_SERVICES_TEMP_DIR_H
#define TOLVANE_TESTS_SERVICES_TEMP_DIR_H

#include <string>

// A fresh temporary directory (mode 0700), removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

#endif
