// Test support: a temporary directory that a test removes when it ends.
#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>

TempDir::TempDir()
{
    char szPath[] = "/tmp/tolvane-ipc-test-XXXXXX";
    if (mkdtemp(szPath) != nullptr) {
        m_strPath = szPath;
    }
}

TempDir::~TempDir()
{
    if (!m_strPath.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
}
