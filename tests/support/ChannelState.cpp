// Test support: see ChannelState.h.
#include "ChannelState.h"

#include "CModelCall.h"

ChannelState ReadChannelState(CModelCall* pModel, int nIndex)
{
    ChannelState s = {-1, -1, -1, -1, -1, -1};
    if (pModel == nullptr) return s;
    s.nSocket = pModel->GetSocketFd(nIndex);
    s.nTransSocket = pModel->GetTransSocketFd(nIndex);
    s.nCallId = pModel->GetCallId(nIndex);
    // The status is looked up by the call id read on the line before, not by nIndex, so nCallId
    // has to be filled in first.
    s.nStatus = pModel->GetCallStatus(s.nCallId);
    s.nRetryCnt = pModel->GetRetryCnt(nIndex);
    s.nTransPort = pModel->GetTransPort(nIndex);
    return s;
}
