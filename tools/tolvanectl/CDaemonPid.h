// Internal to tolvanectl: the running daemon, found through its pid file and checked before it
// is signalled. A pid file outlives a daemon that was killed, and its pid may since belong to
// any process: only a process whose executable is tolvaned and which runs as this user is
// signalled.
#ifndef TOLVANE_TOOLS_CDAEMONPID_H
#define TOLVANE_TOOLS_CDAEMONPID_H

#include <sys/types.h>

#include <string>

class CDaemonPid {
public:
    // The pid in strPidFile when it names a tolvaned of this user; -1 with the reason in
    // *pError otherwise (no file, no number, no such process, another program, another user).
    static pid_t Find(const std::string& strPidFile, std::string* pError);
    // True when /proc/<nPid>/exe is a program named tolvaned (also once it has been replaced
    // on disk, " (deleted)") and /proc/<nPid> belongs to nUid.
    static bool IsTolvanedOf(pid_t nPid, uid_t nUid);
};

#endif
