// Internal to tolvane-phone: which page plays, as a desk phone decides it. One page plays at a
// time. A page reported while another plays is read in its place only if its priority is
// higher (a lower configuration index); the page it replaces is held. A page of the same or
// lower priority waits. When the playing page ends, the most important of the held and waiting
// pages (the earlier one on a tie) is resumed or read.
// A playing page whose stream has stopped, though its end has not been reported yet, can yield
// (OnSilent): it stays read, so that its sound coming back is noticed, but the page it held
// plays in its place at once. If its sound comes back before its end (OnSound), it takes its
// place again and holds the other once more.
// Pure bookkeeping: it returns the commands to send and never sends anything. One thread.
#ifndef TOLVANE_TOOLS_CPAGEPOLICY_H
#define TOLVANE_TOOLS_CPAGEPOLICY_H

#include <vector>

enum class PolicyAction { Read, Hold, Resume };

struct PolicyCommand {
    PolicyAction eAction;
    int nCallId;
    bool operator==(const PolicyCommand& o) const
    {
        return eAction == o.eAction && nCallId == o.nCallId;
    }
};

// Quiet: read and not held, but silent; another page plays in its place.
enum class PageState { Waiting, Playing, Held, Quiet };

class CPagePolicy {
public:
    // A new page. A call id already known is first forgotten (the channel reported again).
    std::vector<PolicyCommand> OnConnect(int nCallId, int nPriority);
    // A new page recorded as waiting, with no decision (manual answer).
    void OnReport(int nCallId, int nPriority);
    // The page has ended (disconnect report, or hung up here); the next one may start.
    std::vector<PolicyCommand> OnEnd(int nCallId);
    // The user reads or resumes a page: it plays, and the page that played is held (the
    // returned command). Nothing for an unknown call.
    std::vector<PolicyCommand> OnUserPlay(int nCallId);
    // The user holds a page; nothing else starts in its place.
    void OnUserHold(int nCallId);
    // The playing page nCallId has gone silent: when a page is held or waiting, it becomes
    // Quiet and the most important of those plays (the returned resume or read). Nothing for a
    // page that does not play, or when no other page is there to play.
    std::vector<PolicyCommand> OnSilent(int nCallId);
    // The Quiet page nCallId sounds again. It plays again when it comes before the page that
    // plays now (a higher priority, or the same and earlier), which is held (the returned
    // command); otherwise it is held itself, so that two pages never sound at once. Nothing
    // for a page that is not Quiet.
    std::vector<PolicyCommand> OnSound(int nCallId);

    // Whether OnSilent(nCallId) would start another page: nCallId plays and a page is held or
    // waiting.
    bool CanYield(int nCallId) const;
    // -1 when no page plays.
    int GetPlaying() const;
    // The state of a known call; false when the call is not known.
    bool GetState(int nCallId, PageState* pState) const;

private:
    struct Page {
        int nCallId;
        int nPriority;
        long nOrder;  // arrival order, for ties
        PageState eState;
    };
    // The page to play next: the most important Held or Waiting page (the earlier on a tie),
    // or NULL.
    Page* Next();
    static bool ComesBefore(const Page& a, const Page& b)
    {
        return a.nPriority < b.nPriority || (a.nPriority == b.nPriority && a.nOrder < b.nOrder);
    }
    Page* Find(int nCallId);
    const Page* Find(int nCallId) const;
    void Forget(int nCallId);

    std::vector<Page> m_vPages;
    long m_nNextOrder = 0;
};

#endif
