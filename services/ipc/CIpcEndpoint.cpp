// Internal to libipc: the delivery thread common to both kinds of endpoint.
#include "CIpcEndpoint.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace {
thread_local bool t_bDeliveryThread = false;
}

CIpcEndpoint::CIpcEndpoint(int nId, IpcReceiver pfnReceiver, void* pCtx)
    : m_nId(nId), m_pfnReceiver(pfnReceiver), m_pCtx(pCtx)
{
}

CIpcEndpoint::~CIpcEndpoint()
{
    // Join() has run (or the thread never started); a joinable thread here would terminate.
    if (m_oThread.joinable()) {
        m_oThread.detach();
    }
}

int CIpcEndpoint::Start()
{
    try {
        std::shared_ptr<CIpcEndpoint> pSelf = shared_from_this();
        m_oThread = std::thread([pSelf]() {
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

void CIpcEndpoint::Join()
{
    if (!m_oThread.joinable()) {
        return;
    }
    if (m_oThread.get_id() == std::this_thread::get_id()) {
        m_oThread.detach();
        return;
    }
    m_oThread.join();
}

int CIpcEndpoint::Post(std::vector<unsigned char>)
{
    return -1;
}

bool CIpcEndpoint::OnDeliveryThread()
{
    return t_bDeliveryThread;
}

void CIpcEndpoint::Deliver(unsigned char* pRecord)
{
    m_pfnReceiver(reinterpret_cast<IPC_MSG*>(pRecord), m_pCtx);
}
