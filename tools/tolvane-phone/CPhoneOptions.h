// Internal to tolvane-phone: its command line.
#ifndef TOLVANE_TOOLS_CPHONEOPTIONS_H
#define TOLVANE_TOOLS_CPHONEOPTIONS_H

#include <string>

struct PhoneOptions {
    std::string strIpcDir;        // empty: the IPC service's default directory
    std::string strOutDir = ".";  // where call audio goes
    bool bNoAudio = false;        // do not bind loopback ports or write files
    bool bManual = false;         // do not answer; wait for commands
    bool bTimestamps = false;     // prefix transcript lines with the seconds since start
    double dGhostTimeout = 5.0;   // a played call silent this long (s) is ended here; 0: never
    bool bHangupAtStart = false;  // MSG_HANGUP_CALL -1 once registered
    bool bHelp = false;
};

class CPhoneOptions {
public:
    // 0, or -1 with a one-line reason in *pError. --help sets bHelp and returns 0.
    static int Parse(int argc, char** argv, PhoneOptions* pOptions, std::string* pError);
    static const char* Usage();
};

#endif
