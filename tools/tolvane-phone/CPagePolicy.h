// Internal to tolvane-phone: which page plays, as a desk phone decides it. One page plays at a
// time. A page reported while another plays is read in its place only if its priority is
// higher (a lower configuration index); the page it replaces is held. A page of the same or
// lower priority waits. When the playing page ends, the most important of the held and waiting
// pages (the earlier one on a tie) is resumed or read.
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

enum class PageState { Waiting, Playing, Held };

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
    Page* Find(int nCallId);
    const Page* Find(int nCallId) const;
    void Forget(int nCallId);

    std::vector<Page> m_pages;
    long m_nNextOrder = 0;
};

#endif
