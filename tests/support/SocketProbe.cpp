// Test support: see SocketProbe.h.
#include "SocketProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

bool WaitReadable(int nFd, int nMillis)
{
    struct pollfd stPoll = {nFd, POLLIN, 0};
    // A timeout gives 0 and an error -1, so both read as false; POLLIN is tested because poll also
    // returns 1 for an error or hang-up alone.
    return poll(&stPoll, 1, nMillis) == 1 && (stPoll.revents & POLLIN) != 0;
}

int LocalPort(int nFd)
{
    struct sockaddr_in stAddr;
    socklen_t nLen = sizeof(stAddr);
    if (getsockname(nFd, reinterpret_cast<struct sockaddr*>(&stAddr), &nLen) != 0) return -1;
    return ntohs(stAddr.sin_port);
}

bool IsOpenFd(int nFd)
{
    return fcntl(nFd, F_GETFD) != -1;
}
