// Internal to tolvanectl: its command line.
#ifndef TOLVANE_TOOLS_CCTLOPTIONS_H
#define TOLVANE_TOOLS_CCTLOPTIONS_H

#include <string>

struct CtlOptions {
    enum Command { kStatus, kReload, kHangup, kHold, kResume };
    Command eCommand = kStatus;
    int nCallId = 0;         // hangup, hold, resume: -1 (hangup only) is every call
    std::string strIpcDir;   // empty: the IPC service's default
    std::string strPidFile;  // empty: <IPC directory>/tolvaned.pid
    bool bJson = false;
    bool bWatch = false;
    int nTimeoutMs = 2000;
    bool bHelp = false;
};

class CCtlOptions {
public:
    // 0, or -1 with a one-line reason in *pError. --help sets bHelp and returns 0.
    static int Parse(int argc, char** argv, CtlOptions* pOptions, std::string* pError);
    static const char* Usage();
};

#endif
