// Test support (internal to the tests): a temporary directory that a test removes when it ends.
#ifndef TOLVANE_TESTS_TEMPDIR_H
#define TOLVANE_TESTS_TEMPDIR_H

#include <string>

// A fresh directory "/tmp/<strPrefix>XXXXXX" (mode 0700), removed with everything in it at
// destruction. Path() is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& strPrefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

#endif
