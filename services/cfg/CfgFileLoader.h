// Internal to libcfg: parses a configuration file (format in docs/configuration.md) into a
// CfgContent value, with libinih doing the lexing. Stateless and reentrant: two loads may run
// at once on different threads.
#ifndef TOLVANE_SERVICES_CFG_FILE_LOADER_H
#define TOLVANE_SERVICES_CFG_FILE_LOADER_H

#include <string>

#include "CfgContent.h"

class CfgFileLoader {
public:
    // 0 with the whole file in out; -1 with "FILE:LINE: what is wrong" (or "FILE: reason") in
    // strErr, out then unspecified. Only the first fault of a file is reported.
    static int Load(const std::string& strPath, CfgContent& out, std::string& strErr);
};

#endif
