// Internal to tolvane-phone: what makes the phone a paging speaker. It ties the phone's calls
// and commands to the playout: which codec a call's payload type carries, how loud a priority
// plays, when a call is heard (read, resumed) and when not (held, ended). Main thread only;
// the playout's reports (from its own thread) go to the report callback.
#ifndef TOLVANE_TOOLS_CSPEAKER_H
#define TOLVANE_TOOLS_CSPEAKER_H

#include <map>
#include <string>

#include "CPhoneOptions.h"
#include "CPlayout.h"

class CPhoneCall;

class CSpeaker {
public:
    // Starts the playout that the options ask for (none without --play). The line to print:
    // what plays where, or why nothing will (one clear error; the phone goes on without sound).
    std::string Start(const PhoneOptions& stOptions, CPlayout::Reporter fnReport);
    bool IsOn() const { return m_oPlayout.IsRunning(); }
    // A new call with its loopback socket open: its pipeline is made, silent, and the call
    // hands it its datagrams. The line to print, "" for none.
    std::string OnCall(CPhoneCall* pCall);
    // A command the phone sent for a call (read, resume, hold, hang-up; call id -1 for every
    // call of a hang-up).
    void OnCommand(int nMsgId, int nCallId);
    // The call has ended here.
    void OnEnd(int nCallId);
    // Ends all playout. Safe to call twice.
    void Stop();

private:
    PhoneOptions m_stOptions;
    CPlayout m_oPlayout;
    std::map<int, double> m_mapGains;  // the volume of each call being played, by call id
};

#endif
