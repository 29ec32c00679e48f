// Test support: a snapshot of one channel as the listen model holds it, for the paging tests
// and the receive-path fuzz target, which check each step's outcome against it.
#ifndef TOLVANE_TESTS_CHANNELSTATE_H
#define TOLVANE_TESTS_CHANNELSTATE_H

class CModelCall;

struct ChannelState {
    int nSocket;       // listen socket
    int nTransSocket;  // relay socket
    int nCallId;
    int nStatus;
    int nRetryCnt;
    int nTransPort;
};

// Channel nIndex of the current listen list; every field -1 when there is no such channel.
// REQUIRES: CTolvaneHandle's resource lock held (or no worker thread running), as for every
// use of the model.
ChannelState ReadChannelState(CModelCall* pModel, int nIndex);

#endif
