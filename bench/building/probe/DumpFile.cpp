// Internal to the building rig: whole-file dumps.
#include "DumpFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace building {

// Writes the text beside its target and renames it into place, which is atomic because both names
// share a directory; a failed write or rename removes the temporary file.
int WriteFileWhole(const std::string& strPath, const std::string& strText)
{
    if (strPath == "-") {
        fputs(strText.c_str(), stdout);
        fflush(stdout);
        return 0;
    }
    const std::string strTmp = strPath + ".tmp";
    FILE* pFile = fopen(strTmp.c_str(), "w");
    if (pFile == nullptr) {
        fprintf(stderr, "cannot write %s: %s\n", strTmp.c_str(), strerror(errno));
        return -1;
    }
    bool bOk = fwrite(strText.data(), 1, strText.size(), pFile) == strText.size();
    // fclose flushes the last buffered bytes, so a full disk may show only here; it stands first
    // so that the file is closed even after a short write.
    bOk = fclose(pFile) == 0 && bOk;
    if (!bOk || rename(strTmp.c_str(), strPath.c_str()) != 0) {
        fprintf(stderr, "cannot write %s: %s\n", strPath.c_str(), strerror(errno));
        remove(strTmp.c_str());
        return -1;
    }
    return 0;
}

}  // namespace building
