// Internal to tolvaned: its command line.
#ifndef TOLVANE_HOST_CHOSTOPTIONS_H
#define TOLVANE_HOST_CHOSTOPTIONS_H

#include <string>

struct HostOptions {
    std::string strConfig = "/etc/tolvane/tolvane.conf";
    std::string strIpcDir;       // empty: the IPC service's default
    std::string strLibrary;      // empty: found as CTolvaneLibrary::DefaultPath says
    std::string strPidFile;      // empty: <IPC directory>/tolvaned.pid
    std::string strMetricsFile;  // empty: no metrics file
    int nMetricsIntervalMs = 5000;
    int nLogLevel = 3;  // ZU_LOG_LEVEL_INFO
    bool bSyslog = false;
    bool bWatch = true;    // reload when the configuration file changes
    bool bReload = false;  // only ask the running daemon to reload
    bool bHelp = false;
};

class CHostOptions {
public:
    // 0, or -1 with a one-line reason in *pError. --help sets bHelp and returns 0.
    static int Parse(int argc, char** argv, HostOptions* pOptions, std::string* pError);
    static const char* Usage();
};

#endif
