// Internal: the sockets on the channels' control addresses (see CControlSockets.h).
#include "CControlSockets.h"

#include <new>

#include "CModelCall.h"
#include "CSocketHandle.h"
#include "LogTag.h"
#include "zulib.h"
#include "zulog.h"

CControlSockets::~CControlSockets()
{
    CloseAll();
}

void CControlSockets::CloseEntries(Entry* pEntries, int32_t nCount)
{
    if (pEntries == nullptr) return;
    CSocketHandle* pSocketHandle = CSocketHandle::GetInstance();
    for (int32_t i = 0; i < nCount && pSocketHandle != nullptr; ++i) {
        pSocketHandle->CloseListen(PROTOCOL_MULTICAST, pEntries[i].nFd, pEntries[i].szAddr,
                                   sizeof(pEntries[i].szAddr), pEntries[i].nPort);
    }
    delete[] pEntries;
}

void CControlSockets::CloseAll()
{
    CloseEntries(m_pEntries, m_nCount);
    m_pEntries = nullptr;
    m_nCount = 0;
    m_nMaxFd = -1;
}

int32_t CControlSockets::Reopen(int32_t nFit, int32_t nFree)
{
    CModelCall* pModelCall = CModelCall::GetInstance();
    CSocketHandle* pSocketHandle = CSocketHandle::GetInstance();
    if (pModelCall == nullptr || pSocketHandle == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "Bad parameters", TOLVANE_LOG_HERE);
        CloseAll();
        return -1;
    }
    Entry* pOld = m_pEntries;
    const int32_t nOld = m_nCount;
    m_pEntries = nullptr;
    m_nCount = 0;
    m_nMaxFd = -1;

    int32_t nWanted = 0;
    const int32_t nChannels = pModelCall->GetListenDataListSize();
    const int32_t nServed = nFit < nChannels ? nFit : nChannels;
    for (int32_t i = 0; i < nServed && pModelCall->IsValidIndex(i) == 1; ++i) {
        if (pModelCall->GetCtrlAddrRef(i) != nullptr) ++nWanted;
    }
    // The new set is opened before the old one is closed, so that no new socket takes a number
    // the listen loop may still be waiting on (a stale ready bit would then send a receive to a
    // socket with nothing waiting, counted as ignored). That needs the new set's descriptors on
    // top of the old set's. The budget counted the old set as held, free for the channels that
    // fit; when the free descriptors cannot hold the new set as well, closing the old set first
    // keeps every channel of the fit served, at the cost of that stale-bit receive, which reads
    // nothing (the sockets do not block) and ends nothing.
    if (nWanted > nFree) {
        CloseEntries(pOld, nOld);
        pOld = nullptr;
    }
    Entry* pNew = nWanted > 0 ? new (std::nothrow) Entry[nWanted] : nullptr;
    if (nWanted > 0 && pNew == nullptr) {
        zu_log_err(TOLVANE_LOG_PREFIX "No memory for %d control sockets", TOLVANE_LOG_HERE,
                   nWanted);
        CloseEntries(pOld, nOld);
        return -1;
    }
    int32_t nCount = 0;
    for (int32_t i = 0; i < nServed && nCount < nWanted && pModelCall->IsValidIndex(i) == 1; ++i) {
        const char* pAddr = pModelCall->GetCtrlAddrRef(i);
        if (pAddr == nullptr) continue;
        Entry& stEntry = pNew[nCount];
        zu_memset(&stEntry, 0, sizeof(stEntry));
        zu_strcpy_s(stEntry.szAddr, sizeof(stEntry.szAddr), pAddr);
        stEntry.nPort = pModelCall->GetCtrlPort(i);
        stEntry.nIndex = i;
        stEntry.nFd = pSocketHandle->StartListen(PROTOCOL_MULTICAST, stEntry.szAddr,
                                                 sizeof(stEntry.szAddr), stEntry.nPort);
        if (stEntry.nFd < 0) {
            zu_log_warn(TOLVANE_LOG_PREFIX "Control %s:%d failed", TOLVANE_LOG_HERE, stEntry.szAddr,
                        stEntry.nPort);
            continue;
        }
        if (stEntry.nFd > m_nMaxFd) m_nMaxFd = stEntry.nFd;
        ++nCount;
    }
    // A control address serves one channel alone when no other channel of the list names it,
    // whether or not that other channel's socket could be opened.
    for (int32_t k = 0; k < nCount; ++k) {
        int32_t nSame = 0;
        for (int32_t i = 0; i < nChannels && pModelCall->IsValidIndex(i) == 1; ++i) {
            const char* pAddr = pModelCall->GetCtrlAddrRef(i);
            if (pAddr != nullptr && pModelCall->GetCtrlPort(i) == pNew[k].nPort &&
                zu_strcasecmp(pAddr, pNew[k].szAddr) == 0) {
                ++nSame;
            }
        }
        pNew[k].bSoleChannel = nSame == 1;
    }
    m_pEntries = nCount > 0 ? pNew : nullptr;
    if (nCount == 0) delete[] pNew;
    m_nCount = nCount;
    CloseEntries(pOld, nOld);
    return 0;
}

void CControlSockets::AddToSet(fd_set* pSet, int32_t* pMaxFd) const
{
    if (m_nCount == 0 || pSet == nullptr || pMaxFd == nullptr) return;
    // StartListen refuses descriptors beyond the select limit, so each fits the set.
    for (int32_t i = 0; i < m_nCount; ++i) FD_SET(m_pEntries[i].nFd, pSet);
    if (m_nMaxFd > *pMaxFd) *pMaxFd = m_nMaxFd;
}

bool CControlSockets::HasBeyond(int32_t nFit) const
{
    for (int32_t i = 0; i < m_nCount; ++i) {
        if (m_pEntries[i].nIndex >= nFit) return true;
    }
    return false;
}

const CControlSockets::Entry* CControlSockets::Find(int32_t nFd) const
{
    for (int32_t i = 0; i < m_nCount; ++i) {
        if (m_pEntries[i].nFd == nFd) return &m_pEntries[i];
    }
    return nullptr;
}

int32_t CControlSockets::CountReady(const fd_set* pSet) const
{
    int32_t nReady = 0;
    for (int32_t i = 0; i < m_nCount && pSet != nullptr; ++i) {
        if (FD_ISSET(m_pEntries[i].nFd, pSet)) ++nReady;
    }
    return nReady;
}
