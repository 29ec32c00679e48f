#include "CPagePolicy.h"

#include <algorithm>

CPagePolicy::Page* CPagePolicy::Find(int nCallId)
{
    for (Page& page : m_pages) {
        if (page.nCallId == nCallId) return &page;
    }
    return nullptr;
}

const CPagePolicy::Page* CPagePolicy::Find(int nCallId) const
{
    return const_cast<CPagePolicy*>(this)->Find(nCallId);
}

void CPagePolicy::Forget(int nCallId)
{
    m_pages.erase(std::remove_if(m_pages.begin(), m_pages.end(),
                                 [nCallId](const Page& p) { return p.nCallId == nCallId; }),
                  m_pages.end());
}

int CPagePolicy::GetPlaying() const
{
    for (const Page& page : m_pages) {
        if (page.eState == PageState::Playing) return page.nCallId;
    }
    return -1;
}

bool CPagePolicy::GetState(int nCallId, PageState* pState) const
{
    const Page* pPage = Find(nCallId);
    if (pPage == nullptr) return false;
    if (pState != nullptr) *pState = pPage->eState;
    return true;
}

std::vector<PolicyCommand> CPagePolicy::OnConnect(int nCallId, int nPriority)
{
    std::vector<PolicyCommand> commands;
    if (Find(nCallId) != nullptr) {
        commands = OnEnd(nCallId);
        // OnEnd may have started another page; the new one is then judged against it.
    }
    Page page{nCallId, nPriority, m_nNextOrder++, PageState::Waiting};
    Page* pPlaying = Find(GetPlaying());
    if (pPlaying == nullptr) {
        page.eState = PageState::Playing;
        commands.push_back({PolicyAction::Read, nCallId});
    } else if (nPriority < pPlaying->nPriority) {
        pPlaying->eState = PageState::Held;
        commands.push_back({PolicyAction::Hold, pPlaying->nCallId});
        page.eState = PageState::Playing;
        commands.push_back({PolicyAction::Read, nCallId});
    }
    m_pages.push_back(page);
    return commands;
}

void CPagePolicy::OnReport(int nCallId, int nPriority)
{
    Forget(nCallId);
    m_pages.push_back(Page{nCallId, nPriority, m_nNextOrder++, PageState::Waiting});
}

std::vector<PolicyCommand> CPagePolicy::OnEnd(int nCallId)
{
    std::vector<PolicyCommand> commands;
    const Page* pPage = Find(nCallId);
    if (pPage == nullptr) return commands;
    const bool bWasPlaying = pPage->eState == PageState::Playing;
    Forget(nCallId);
    if (!bWasPlaying || GetPlaying() >= 0) return commands;
    Page* pNext = Next();
    if (pNext == nullptr) {
        // A Quiet page left alone is the one that plays (it is read already): no command.
        for (Page& page : m_pages) {
            if (page.eState == PageState::Quiet) {
                page.eState = PageState::Playing;
                break;
            }
        }
        return commands;
    }
    commands.push_back(
        {pNext->eState == PageState::Held ? PolicyAction::Resume : PolicyAction::Read,
         pNext->nCallId});
    pNext->eState = PageState::Playing;
    return commands;
}

std::vector<PolicyCommand> CPagePolicy::OnUserPlay(int nCallId)
{
    std::vector<PolicyCommand> commands;
    Page* pPage = Find(nCallId);
    if (pPage == nullptr) return commands;
    Page* pPlaying = Find(GetPlaying());
    if (pPlaying != nullptr && pPlaying != pPage) {
        pPlaying->eState = PageState::Held;
        commands.push_back({PolicyAction::Hold, pPlaying->nCallId});
    }
    pPage->eState = PageState::Playing;
    return commands;
}

void CPagePolicy::OnUserHold(int nCallId)
{
    Page* pPage = Find(nCallId);
    if (pPage != nullptr) pPage->eState = PageState::Held;
}

CPagePolicy::Page* CPagePolicy::Next()
{
    Page* pNext = nullptr;
    for (Page& page : m_pages) {
        if (page.eState != PageState::Held && page.eState != PageState::Waiting) continue;
        if (pNext == nullptr || ComesBefore(page, *pNext)) pNext = &page;
    }
    return pNext;
}

std::vector<PolicyCommand> CPagePolicy::OnSilent(int nCallId)
{
    std::vector<PolicyCommand> commands;
    Page* pPage = Find(nCallId);
    if (pPage == nullptr || pPage->eState != PageState::Playing) return commands;
    Page* pNext = Next();
    if (pNext == nullptr) return commands;
    pPage->eState = PageState::Quiet;
    commands.push_back(
        {pNext->eState == PageState::Held ? PolicyAction::Resume : PolicyAction::Read,
         pNext->nCallId});
    pNext->eState = PageState::Playing;
    return commands;
}

std::vector<PolicyCommand> CPagePolicy::OnSound(int nCallId)
{
    std::vector<PolicyCommand> commands;
    Page* pPage = Find(nCallId);
    if (pPage == nullptr || pPage->eState != PageState::Quiet) return commands;
    Page* pPlaying = Find(GetPlaying());
    if (pPlaying == nullptr) {
        pPage->eState = PageState::Playing;
    } else if (ComesBefore(*pPage, *pPlaying)) {
        pPlaying->eState = PageState::Held;
        commands.push_back({PolicyAction::Hold, pPlaying->nCallId});
        pPage->eState = PageState::Playing;
    } else {
        pPage->eState = PageState::Held;
        commands.push_back({PolicyAction::Hold, nCallId});
    }
    return commands;
}

bool CPagePolicy::CanYield(int nCallId) const
{
    const Page* pPage = Find(nCallId);
    return pPage != nullptr && pPage->eState == PageState::Playing &&
           const_cast<CPagePolicy*>(this)->Next() != nullptr;
}
