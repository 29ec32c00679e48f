// Internal: CListenWake, see CListenWake.h.
#include "CListenWake.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include "LogTag.h"
#include "zulog.h"

namespace {

bool SetNonBlockingCloexec(int nFd)
{
    int nFlags = fcntl(nFd, F_GETFL);
    return nFlags >= 0 && fcntl(nFd, F_SETFL, nFlags | O_NONBLOCK) == 0 &&
           fcntl(nFd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

CListenWake::CListenWake() : m_nRead(-1), m_nWrite(-1)
{
    int anFd[2];
    if (pipe(anFd) != 0) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Create wake pipe failed, errno %d", TOLVANE_LOG_HERE,
                    errno);
        return;
    }
    // The read end goes into select sets, which hold descriptors below FD_SETSIZE only; both
    // ends must never block the thread that uses them.
    if (anFd[0] >= FD_SETSIZE || !SetNonBlockingCloexec(anFd[0]) ||
        !SetNonBlockingCloexec(anFd[1])) {
        zu_log_warn(TOLVANE_LOG_PREFIX "Wake pipe %d unusable", TOLVANE_LOG_HERE, anFd[0]);
        close(anFd[0]);
        close(anFd[1]);
        return;
    }
    m_nRead = anFd[0];
    m_nWrite = anFd[1];
}

CListenWake::~CListenWake()
{
    if (m_nRead >= 0) close(m_nRead);
    if (m_nWrite >= 0) close(m_nWrite);
}

void CListenWake::Signal()
{
    if (m_nWrite < 0) return;
    const char c = 1;
    // EAGAIN: the pipe is full of wake-ups not yet drained; one more adds nothing.
    ssize_t nIgnored = write(m_nWrite, &c, 1);
    (void)nIgnored;
}

void CListenWake::Drain()
{
    if (m_nRead < 0) return;
    char aBuf[64];
    while (read(m_nRead, aBuf, sizeof(aBuf)) > 0) {}
}

void CListenWake::Pause(int32_t nMicros)
{
    if (m_nRead < 0) {
        usleep(static_cast<useconds_t>(nMicros));
        return;
    }
    fd_set stSet;
    FD_ZERO(&stSet);
    FD_SET(m_nRead, &stSet);
    struct timeval stTime;
    stTime.tv_sec = nMicros / 1000000;
    stTime.tv_usec = nMicros % 1000000;
    if (select(m_nRead + 1, &stSet, nullptr, nullptr, &stTime) > 0) Drain();
}
