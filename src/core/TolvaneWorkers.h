// Internal: the entry functions of the two worker threads that CTolvaneHandle::Run creates.
//
// Each receives the handle as its argument, runs one loop of the handle until the run flag is
// cleared, and returns NULL. Both threads are joined by ReleaseInstance (they do not detach
// themselves), so the handle outlives them. A NULL argument is refused with an error line; such
// a thread, which no handle knows, detaches itself.
#ifndef TOLVANE_CORE_TOLVANEWORKERS_H
#define TOLVANE_CORE_TOLVANEWORKERS_H

// Dispatches queued messages (CTolvaneHandle::ProcessMsg).
void* MsgHandle(void* pArg);
// Waits on the listen sockets and handles what they bring (CTolvaneHandle::ProcessListen).
void* ListenHandle(void* pArg);

#endif
