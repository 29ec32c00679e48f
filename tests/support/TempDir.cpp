// Test support: see TempDir.h.
#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

TempDir::TempDir(const std::string& strPrefix)
{
    const std::string strTemplate = "/tmp/" + strPrefix + "XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> vPath(strTemplate.begin(), strTemplate.end());
    vPath.push_back('\0');
    if (mkdtemp(vPath.data()) != nullptr) m_strPath = vPath.data();
}

TempDir::~TempDir()
{
    if (!m_strPath.empty()) {
        // Given an error_code, remove_all reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
}
