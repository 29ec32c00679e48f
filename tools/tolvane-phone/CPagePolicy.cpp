/*
 * Decides which page plays from a list of known pages, each with a priority, an arrival order and
 * a state. Every event changes the states first-hand and returns the commands that make the phone
 * match them, so the caller must send these in the order given. Ending or silencing the playing
 * page goes through Next, which picks among held and waiting pages, and a page that was held is
 * resumed while one that was waiting is read. GetPlaying finds the playing page by its state, so
 * the methods that promote a page demote the one that played.
 */
#include "CPagePolicy.h"

#include <algorithm>

// The pointer goes into m_vPages, so it must not be used after a push_back or a Forget.
CPagePolicy::Page* CPagePolicy::Find(int nCallId)
{
    for (Page& stPage : m_vPages) {
        if (stPage.nCallId == nCallId) return &stPage;
    }
    return nullptr;
}

const CPagePolicy::Page* CPagePolicy::Find(int nCallId) const
{
    return const_cast<CPagePolicy*>(this)->Find(nCallId);
}

void CPagePolicy::Forget(int nCallId)
{
    m_vPages.erase(std::remove_if(m_vPages.begin(), m_vPages.end(),
                                  [nCallId](const Page& p) { return p.nCallId == nCallId; }),
                   m_vPages.end());
}

int CPagePolicy::GetPlaying() const
{
    for (const Page& stPage : m_vPages) {
        if (stPage.eState == PageState::Playing) return stPage.nCallId;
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
    std::vector<PolicyCommand> vCommands;
    if (Find(nCallId) != nullptr) {
        vCommands = OnEnd(nCallId);
        // OnEnd may have started another page; the new one is then judged against it.
    }
    Page stPage{nCallId, nPriority, m_nNextOrder++, PageState::Waiting};
    // GetPlaying returns -1 when nothing plays, and Find then looks for a page with id -1, so a
    // null here stands for "no page plays" as long as no page has that id.
    Page* pPlaying = Find(GetPlaying());
    if (pPlaying == nullptr) {
        stPage.eState = PageState::Playing;
        vCommands.push_back({PolicyAction::Read, nCallId});
    } else if (nPriority < pPlaying->nPriority) {
        // The comparison is strict: with priority 5 playing, a new 3 gives Hold then Read, while a
        // new 5 stays Waiting and gives no command.
        pPlaying->eState = PageState::Held;
        vCommands.push_back({PolicyAction::Hold, pPlaying->nCallId});
        stPage.eState = PageState::Playing;
        vCommands.push_back({PolicyAction::Read, nCallId});
    }
    // Added last because pPlaying points into the vector, which may move its pages when it grows.
    m_vPages.push_back(stPage);
    return vCommands;
}

void CPagePolicy::OnReport(int nCallId, int nPriority)
{
    Forget(nCallId);
    m_vPages.push_back(Page{nCallId, nPriority, m_nNextOrder++, PageState::Waiting});
}

std::vector<PolicyCommand> CPagePolicy::OnEnd(int nCallId)
{
    std::vector<PolicyCommand> vCommands;
    const Page* pPage = Find(nCallId);
    if (pPage == nullptr) return vCommands;
    // Copied before Forget, which removes the page that pPage points to.
    const bool bWasPlaying = pPage->eState == PageState::Playing;
    Forget(nCallId);
    // The end of a page that did not play, such as a waiting or quiet one, leaves the present
    // choice alone.
    if (!bWasPlaying || GetPlaying() >= 0) return vCommands;
    Page* pNext = Next();
    if (pNext == nullptr) {
        // A Quiet page left alone is the one that plays (it is read already): no command.
        for (Page& stPage : m_vPages) {
            if (stPage.eState == PageState::Quiet) {
                stPage.eState = PageState::Playing;
                break;
            }
        }
        return vCommands;
    }
    // The old state chooses between Resume and Read, so the command is built before the state
    // becomes Playing.
    vCommands.push_back(
        {pNext->eState == PageState::Held ? PolicyAction::Resume : PolicyAction::Read,
         pNext->nCallId});
    pNext->eState = PageState::Playing;
    return vCommands;
}

// Returns just the hold for the page being displaced; the read or resume of nCallId is left to the
// caller, who knows which one the user asked for.
std::vector<PolicyCommand> CPagePolicy::OnUserPlay(int nCallId)
{
    std::vector<PolicyCommand> vCommands;
    Page* pPage = Find(nCallId);
    if (pPage == nullptr) return vCommands;
    Page* pPlaying = Find(GetPlaying());
    if (pPlaying != nullptr && pPlaying != pPage) {
        pPlaying->eState = PageState::Held;
        vCommands.push_back({PolicyAction::Hold, pPlaying->nCallId});
    }
    pPage->eState = PageState::Playing;
    return vCommands;
}

// If this was the playing page, GetPlaying gives -1 from here on, and the next OnConnect reads its
// page whatever its priority.
void CPagePolicy::OnUserHold(int nCallId)
{
    Page* pPage = Find(nCallId);
    if (pPage != nullptr) pPage->eState = PageState::Held;
}

CPagePolicy::Page* CPagePolicy::Next()
{
    Page* pNext = nullptr;
    for (Page& stPage : m_vPages) {
        // Quiet pages are passed over: they are already read, so neither a read nor a resume would
        // fit them.
        if (stPage.eState != PageState::Held && stPage.eState != PageState::Waiting) continue;
        if (pNext == nullptr || ComesBefore(stPage, *pNext)) pNext = &stPage;
    }
    return pNext;
}

std::vector<PolicyCommand> CPagePolicy::OnSilent(int nCallId)
{
    std::vector<PolicyCommand> vCommands;
    Page* pPage = Find(nCallId);
    if (pPage == nullptr || pPage->eState != PageState::Playing) return vCommands;
    Page* pNext = Next();
    // With no page to take over, the silent one stays Playing, which spares a later OnSound any
    // work.
    if (pNext == nullptr) return vCommands;
    pPage->eState = PageState::Quiet;
    vCommands.push_back(
        {pNext->eState == PageState::Held ? PolicyAction::Resume : PolicyAction::Read,
         pNext->nCallId});
    pNext->eState = PageState::Playing;
    return vCommands;
}

std::vector<PolicyCommand> CPagePolicy::OnSound(int nCallId)
{
    std::vector<PolicyCommand> vCommands;
    Page* pPage = Find(nCallId);
    if (pPage == nullptr || pPage->eState != PageState::Quiet) return vCommands;
    Page* pPlaying = Find(GetPlaying());
    if (pPlaying == nullptr) {
        // Example: a quiet page of priority 2 that arrived first takes its place back from a later
        // one of priority 2, but is held itself if a page of priority 1 has started since.
        pPage->eState = PageState::Playing;
    } else if (ComesBefore(*pPage, *pPlaying)) {
        pPlaying->eState = PageState::Held;
        vCommands.push_back({PolicyAction::Hold, pPlaying->nCallId});
        pPage->eState = PageState::Playing;
    } else {
        pPage->eState = PageState::Held;
        vCommands.push_back({PolicyAction::Hold, nCallId});
    }
    return vCommands;
}

bool CPagePolicy::CanYield(int nCallId) const
{
    const Page* pPage = Find(nCallId);
    return pPage != nullptr && pPage->eState == PageState::Playing &&
           const_cast<CPagePolicy*>(this)->Next() != nullptr;
}
