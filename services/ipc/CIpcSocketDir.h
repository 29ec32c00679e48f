// Internal to libipc: the socket directory of the transport between processes. Every IPC id is
// the Unix datagram socket "<dir>/<id>.sock"; the directory belongs to this uid, mode 0700.
// Stateless: every member is safe from every thread.
#ifndef TOLVANE_SERVICES_IPC_SOCKET_DIR_H
#define TOLVANE_SERVICES_IPC_SOCKET_DIR_H

#include <sys/un.h>

#include <string>
#include <vector>

class CIpcSocketDir {
public:
    // $XDG_RUNTIME_DIR/tolvane; else /run/tolvane for root; else /tmp/tolvane-<uid>.
    static std::string DefaultDir();
    // Makes the directory (0700) when it is missing, then checks that it is a directory (not a
    // link) owned by this uid with mode 0700. 0, or -1 with an error line.
    static int Prepare(const std::string& strDir);
    // The address of id's socket; false when the path does not fit sun_path.
    static bool Address(const std::string& strDir, int nId, sockaddr_un& stAddr);
    // Ids of every "<id>.sock" in the directory, ascending.
    static std::vector<int> ListIds(const std::string& strDir);
    // Sends one record to id's socket from nFd; never blocks and never retries. A receiver whose
    // queue is full is not waited for: -1 at once with errno EAGAIN and no line (the caller
    // logs, knowing what the record was). A socket nobody listens on any more (ECONNREFUSED) is
    // skipped, and unlinked when bUnlinkStale, unless it was replaced in the meantime.
    // 0 sent, -1 not sent (an error line unless the id has no live socket or a full queue).
    static int SendTo(int nFd, const std::string& strDir, int nId,
                      const std::vector<unsigned char>& vRecord, bool bUnlinkStale);
};

#endif
