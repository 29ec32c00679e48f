// Internal to tolvane-page: the UDP socket of a page and the real-time send loop.
#ifndef TOLVANE_TOOLS_CPAGESENDER_H
#define TOLVANE_TOOLS_CPAGESENDER_H

#include <csignal>
#include <cstdint>
#include <string>

#include "CPageOptions.h"

class CPageSource;
class CRtpPacketizer;

struct PageStats {
    long nPackets = 0;
    long nBytes = 0;
    long nSendErrors = 0;
    double dSeconds = 0.0;  // from the first packet to the end of the last frame
};

class CPageSender {
public:
    CPageSender() = default;
    ~CPageSender();
    CPageSender(const CPageSender&) = delete;
    CPageSender& operator=(const CPageSender&) = delete;

    // Opens the socket for the options' destination, TTL and source address. 0, or -1 with a
    // reason in *pError.
    int Open(const PageOptions& options, std::string* pError);
    // Sends every frame of source as one packet, one every 20 ms against the monotonic clock
    // (a late packet is sent at once and the pace kept, without a burst to catch up). Ends
    // early when *pStop becomes non-zero. Send errors are counted, not fatal. 0, or -1 when
    // not open.
    int Run(CPageSource* pSource, CRtpPacketizer* pPacketizer, const volatile sig_atomic_t* pStop,
            PageStats* pStats);

private:
    int m_nSocket = -1;
    uint32_t m_nDestAddr = 0;  // network order
    int m_nDestPort = 0;
};

#endif
