// Internal to libipc: the delivery thread common to both kinds of endpoint.
#include "IpcEndpoint.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace {
// One flag per thread, set before Run and never reset, because the thread ends when Run returns.
thread_local bool t_bDeliveryThread = false;
}

IpcEndpoint::IpcEndpoint(int nId, IpcReceiver fn, void* pCtx) : m_nId(nId), m_fn(fn), m_pCtx(pCtx)
{
}

IpcEndpoint::~IpcEndpoint()
{
    // Join() has run (or the thread never started); a joinable thread here would terminate.
    if (m_thread.joinable()) {
        m_thread.detach();
    }
}

int IpcEndpoint::Start()
{
    try {
        // The endpoint must already be owned by a shared_ptr, so this cannot run from the
        // constructor.
        std::shared_ptr<IpcEndpoint> pSelf = shared_from_this();
        m_thread = std::thread([pSelf]() {
            t_bDeliveryThread = true;
            pSelf->Run();
        });
    } catch (const std::system_error& e) {
        errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return -1;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    } catch (const std::exception&) {
        errno = EAGAIN;
        return -1;
    }
    return 0;
}

void IpcEndpoint::Join()
{
    // Covers a thread that never started and a repeated call after a join or detach.
    if (!m_thread.joinable()) {
        return;
    }
    // A thread that joined itself would wait for its own end.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    m_thread.join();
}

int IpcEndpoint::Post(std::vector<unsigned char>)
{
    // The default refuses; a kind that accepts posted records overrides this.
    return -1;
}

bool IpcEndpoint::OnDeliveryThread()
{
    return t_bDeliveryThread;
}

void IpcEndpoint::Deliver(unsigned char* pRecord)
{
    m_fn(reinterpret_cast<IPC_MSG*>(pRecord), m_pCtx);
}
