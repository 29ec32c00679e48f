/*
 * Walks the process's descriptor directory and counts the links whose target begins with
 * "socket:"; the descriptor opened for the walk is a directory, so it adds nothing.
 */
#include "SocketCount.h"

#include <dirent.h>
#include <string.h>
#include <unistd.h>

int CountOpenSockets()
{
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) return -1;
    int n = 0;
    for (struct dirent* pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] == '.') continue;
        char szLink[64];
        ssize_t nLen = readlinkat(dirfd(pDir), pEnt->d_name, szLink, sizeof(szLink) - 1);
        if (nLen > 0 && strncmp(szLink, "socket:", 7) == 0) ++n;
    }
    closedir(pDir);
    return n;
}
