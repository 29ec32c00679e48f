// Internal to tolvane-phone: its command line.
#ifndef TOLVANE_TOOLS_CPHONEOPTIONS_H
#define TOLVANE_TOOLS_CPHONEOPTIONS_H

#include <cstdint>
#include <map>
#include <string>

#include "CPayloadMap.h"

struct PhoneOptions {
    std::string strIpcDir;        // empty: the IPC service's default directory
    std::string strOutDir = ".";  // where call audio goes
    bool bNoAudio = false;        // do not bind loopback ports or write files
    bool bNoRecord = false;       // bind loopback ports (to play) but write no files
    bool bPlay = false;           // play the calls through the audio output
    std::string strSink = "auto";
    int nJitterMs = 60;  // the playout's jitter buffer
    CPayloadMap oPayloads;
    std::map<int, double> mapVolumes{{0, 1.0}};  // by priority (configuration index)
    double dOtherVolume = 0.7;                   // every priority not in mapVolumes
    // The volume of a page of priority nPriority.
    double VolumeOf(int nPriority) const
    {
        const auto it = mapVolumes.find(nPriority);
        return it == mapVolumes.end() ? dOtherVolume : it->second;
    }
    bool bManual = false;        // do not answer; wait for commands
    bool bTimestamps = false;    // prefix transcript lines with the seconds since start
    double dGhostTimeout = 5.0;  // a played call silent this long (s) is ended here; 0: never
    double dResumeAfter = 0.25;  // the page that holds another yields after this silence (s)
    // Bounds of the recordings: of one call (its audio's length, its file's bytes) and of the
    // whole out folder. 0: no bound.
    double dMaxCallSeconds = 600.0;
    uint64_t nMaxCallBytes = 100ull << 20;
    uint64_t nMaxDirBytes = 1ull << 30;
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
