// Internal to libcfg: parses a configuration file (format in docs/configuration.md) into a
// CfgContent value, with libinih doing the lexing. Stateless and reentrant: two loads may run
// at once on different threads.
#ifndef TOLVANE_SERVICES_CFG_FILE_LOADER_H
#define TOLVANE_SERVICES_CFG_FILE_LOADER_H

#include <string>
#include <vector>

#include "CfgContent.h"

// One value as the file gave it.
struct CfgFileSetting {
    int nSection;
    int nKey;
    std::string strText;
    int nLine;
};

// What a file held beyond its values, for checks made before it is taken.
struct CfgFileView {
    std::vector<CfgFileSetting> vSettings;  // in file order; "count" of [multicast] not among them
    std::vector<int> vSections;             // sections with a header line, each once
};

class CCfgFileLoader {
public:
    // Files larger than this are refused whole.
    static const int MAX_BYTES = 1024 * 1024;

    // Reads the file through one descriptor (a regular file, or a link to one; never waiting
    // on a FIFO or a device) and parses it. 0 with the whole file in stOut and, when pView is
    // given, its settings and sections there; -1 with "FILE:LINE: what is wrong" (or "FILE:
    // reason") in strErr, stOut and *pView then unspecified. Only the first fault of a file is
    // reported.
    static int Load(const std::string& strPath, CfgContent& stOut, std::string& strErr,
                    CfgFileView* pView = nullptr);
};

#endif
