// Internal to libipc: the C operations of ipc.h and ipc_host.h. No exception leaves here: a
// failure to allocate is a -1 like any other.
#include "ipc.h"
#include "ipc_host.h"

#include <cerrno>
#include <exception>
#include <new>

#include "CIpcService.h"
#include "CIpcSocketDir.h"
#include "zulog.h"

namespace {

template <typename Fn>
int Guard(const char* pszTag, int nLine, Fn fnWork)
{
    try {
        return fnWork();
    } catch (const std::exception& e) {
        zu_log_err(TOLVANE_LOG_PREFIX "IPC operation failed: %s", pszTag, nLine, e.what());
        errno = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? ENOMEM : EAGAIN;
        return -1;
    }
}

}  // namespace

extern "C" {

int ipc_send(int dest, int msgId, int param1, int param2, void* data, int len)
{
    if (dest <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", __func__, __LINE__);
        return -1;
    }
    return Guard(__func__, __LINE__, [&]() {
        CIpcService& oService = CIpcService::GetInstance();
        return oService.Send(oService.OwnId(), dest, msgId, param1, param2, data, len);
    });
}

int ipc_broadcast(int msgId, int param1, int param2, void* data, int len)
{
    return Guard(__func__, __LINE__, [&]() {
        CIpcService& oService = CIpcService::GetInstance();
        return oService.Send(oService.OwnId(), -1, msgId, param1, param2, data, len);
    });
}

int ipc_unregister(void)
{
    Guard(__func__, __LINE__, []() { return CIpcService::GetInstance().Unregister(); });
    return 0;
}

int ipc_set_dir(const char* dir)
{
    return Guard(__func__, __LINE__, [&]() { return CIpcService::GetInstance().SetDir(dir); });
}

int ipc_default_dir(char* buf, int size)
{
    if (buf == nullptr || size <= 0) {
        return -1;
    }
    return Guard(__func__, __LINE__, [&]() {
        const std::string strDir = CIpcSocketDir::DefaultDir();
        if (strDir.size() >= static_cast<size_t>(size)) {
            buf[0] = '\0';
            return -1;
        }
        strDir.copy(buf, strDir.size());
        buf[strDir.size()] = '\0';
        return 0;
    });
}

const char* ipc_get_dir(void)
{
    return CIpcService::GetInstance().GetDir();
}

int ipc_register(int id, IpcReceiver fn, void* ctx)
{
    return Guard(__func__, __LINE__,
                 [&]() { return CIpcService::GetInstance().Register(id, fn, ctx); });
}

int ipc_send_from(int from, int dest, int msgId, int param1, int param2, const void* data, int len)
{
    if (dest <= 0) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", __func__, __LINE__);
        return -1;
    }
    return Guard(__func__, __LINE__, [&]() {
        return CIpcService::GetInstance().Send(from, dest, msgId, param1, param2, data, len);
    });
}

int ipc_broadcast_from(int from, int msgId, int param1, int param2, const void* data, int len)
{
    return Guard(__func__, __LINE__, [&]() {
        return CIpcService::GetInstance().Send(from, -1, msgId, param1, param2, data, len);
    });
}

}  // extern "C"
