// Internal: the datagrams a channel's guards refuse, and the one place that hears of each.
//
// A refusal is decided in the listen pass (ListenHandle thread, resource lock held); the
// refused datagram has then been received and is dropped whole: it opens no call, is not
// relayed and does not count as life on the channel. Each reason has one log line, limited
// per second (CLogLimiter), since a sender on the network sets their rate.
#ifndef TOLVANE_PAGING_REFUSEDDATAGRAM_H
#define TOLVANE_PAGING_REFUSEDDATAGRAM_H

#include <stdint.h>

enum RefusedReason {
    // A keyed channel's datagram that does not authenticate: no or a wrong tag, another key, a
    // forgery, a replay inside the window, or plain RTP.
    kRefusedNotAuthentic = 0,
    // A datagram into an open call from a sender other than the one that opened it.
    kRefusedSecondTalker = 1,
};

// Notes one refused datagram of channel nIndex (listen index) for nReason. Thread and lock as
// the listen pass. Logs the reason's line at warn level when its limiter admits it.
void OnRefusedDatagram(int32_t nIndex, int32_t nReason);

#endif
