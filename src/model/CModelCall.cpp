// CModelCall: the singleton, the two lists, the configuration load and the read set handed to
// the wait. The lists themselves (nodes, index, cursor, carrying listen sockets over) are
// CListenList (CListenList.cpp, its setters in CListenListAccessors.cpp), and each list's kept
// read set is a CListenReadSet (CListenReadSet.cpp). The rest of CModelCall: the per-node
// accessors in CModelCallAccessors.cpp (the hot ones, GetReadyIndexes among them, inline in
// CModelCallInline.h), call records and source lists in CModelCallRecords.cpp, the status
// entries in CModelCallStatus.cpp, node building in CModelCallNode.cpp.
#include "CModelCall.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "IdPools.h"
#include "LogTag.h"
#include "Singleton.h"
#include "cfg.h"
#include "zulog.h"

namespace {

// How many configuration entries one load reads at the most (see LoadConfig).
const int32_t kMaxEntriesRead = CModelCall::kMaxListenNodes;

// Both worker threads call GetInstance and either may come first; the mutex makes the creation
// happen once, the atomic lets later calls skip the mutex. A POSIX mutex, statically
// initialised: std::mutex::lock may throw, and nothing may throw out of the library.
pthread_mutex_t g_mtxInstance = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

std::atomic<CModelCall*> CModelCall::s_pInstance{nullptr};

CModelCall* CModelCall::CreateInstance()
{
    return SingletonGet(s_pInstance, g_mtxInstance, [] { return new (std::nothrow) CModelCall(); });
}

void CModelCall::ReleaseInstance()
{
    SingletonRelease(s_pInstance, g_mtxInstance, [](CModelCall* pModel) { delete pModel; });
}

CModelCall::CModelCall()
    : m_oCurrent(), m_oLast(), stRetired(), nStatsStartNs(CChannelStats::NowNs())
{
}

// Frees both lists without closing any socket named in them.
CModelCall::~CModelCall()
{
    DestoryLastListenList();
    DestoryListenList();
}

// The current list becomes the last list, so that UpdateListSmart can hand the listen sockets
// of unchanged entries over; the caller closes what the last list still holds and destroys it.
// Emptying the used tables does not touch the pool counters, so the new nodes get fresh values
// while the last list's nodes keep theirs.
int32_t CModelCall::LoadConfig()
{
    DestoryLastListenList();
    m_oLast.TakeFrom(&m_oCurrent);

    SetUnusedCallId(0);
    SetUnusedTransPort(0);

    // The entry count comes from the configuration store and is not bounded by it: a count of
    // two billion would keep this loop, and the resource lock held around it, busy for hours.
    // No more than 20 channels can be built per load (the pools hold 20 values), so reading
    // the first kMaxEntriesRead entries loses nothing a sane configuration has.
    int32_t nNum = get_multicast_listen_num();
    if (nNum > kMaxEntriesRead) {
        zu_log_warn(TOLVANE_LOG_PREFIX "%d entries configured, only the first %d are read",
                    TOLVANE_LOG_HERE, nNum, kMaxEntriesRead);
        nNum = kMaxEntriesRead;
    }
    TolvaneDataNode* pHead = nullptr;
    TolvaneDataNode* pTail = nullptr;
    int32_t nNodes = 0;
    for (int32_t i = 0; i < nNum; i++) {
        TolvaneDataNode* pNode = MallocTolvaneDataNode(CFG_SECTION_MULTICAST, i);
        if (pNode == nullptr) {
            continue;
        }
        if (pTail == nullptr) {
            pHead = pNode;
        } else {
            pTail->pNext = pNode;
        }
        pTail = pNode;
        nNodes++;
    }
    m_oCurrent.Adopt(pHead, nNodes);
    return 0;
}

int32_t CModelCall::UpdateListSmart()
{
    if (m_oLast.Head() == nullptr || m_oCurrent.Head() == nullptr) {
        zu_log_warn(TOLVANE_LOG_PREFIX "LastList or List is NULL, do nothing", TOLVANE_LOG_HERE);
        return 0;
    }
    m_oCurrent.CarryOverFrom(&m_oLast);
    return 0;
}

int32_t CModelCall::DestoryListenList()
{
    m_oCurrent.Destroy(&stRetired);
    return 0;
}

int32_t CModelCall::DestoryLastListenList()
{
    m_oLast.Destroy(&stRetired);
    return 0;
}

int32_t CModelCall::GetListenDataListSize()
{
    return m_oCurrent.Size();
}

int32_t CModelCall::GetLastListenDataListSize()
{
    return m_oLast.Size();
}

int32_t CModelCall::IsValidLastIndex(int32_t nIndex)
{
    return m_oLast.IsValidIndex(nIndex);
}

// All 32 words of the caller's set are written, nothing outside them.
int32_t CModelCall::BuildFdSets(void* pReadSet, void* /*pWriteSet*/, void* /*pExceptSet*/)
{
    if (pReadSet == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        return -1;
    }
    return m_oCurrent.CopyReadSet(pReadSet);
}
