// Internal to tolvane-page: the UDP socket of a page and the real-time send loop.
#ifndef TOLVANE_TOOLS_CPAGESENDER_H
#define TOLVANE_TOOLS_CPAGESENDER_H

#include <csignal>
#include <cstdint>
#include <random>
#include <string>

#include "CPageOptions.h"
#include "CPageSrtp.h"

class CFrameEncoder;
class CPageSource;
class CRtpPacketizer;

struct PageStats {
    long nPackets = 0;
    long nBytes = 0;
    long nSendErrors = 0;
    long nDropped = 0;      // packets left out on purpose (--loss)
    double dSeconds = 0.0;  // from the first packet to the end of the last frame
};

class CPageSender {
public:
    CPageSender() = default;
    ~CPageSender();
    CPageSender(const CPageSender&) = delete;
    CPageSender& operator=(const CPageSender&) = delete;

    // Opens the socket for the options' destination, TTL and source address, and takes the
    // impairments to impose (loss, jitter, their seed), and the SRTP key when one is given. 0,
    // or -1 with a reason in *pError.
    int Open(const PageOptions& stOptions, std::string* pError);
    // Encodes every frame of source into one packet, one every 20 ms against the monotonic
    // clock (a late packet is sent at once and the pace kept, without a burst to catch up).
    // With impairments, each packet is left out with the loss probability and otherwise sent
    // up to the jitter later than its time, never before the packet ahead of it (order is
    // kept). Ends early when *pStop becomes non-zero. Send errors are counted, not fatal. 0, or
    // -1 when not open or when a frame cannot be encoded.
    int Run(CPageSource* pSource, CFrameEncoder* pEncoder, CRtpPacketizer* pPacketizer,
            const volatile sig_atomic_t* pStop, PageStats* pStats);

private:
    int m_nSocket = -1;
    uint32_t m_nDestAddr = 0;  // network order
    int m_nDestPort = 0;
    double m_dLoss = 0.0;  // 0..1
    long m_nJitterNs = 0;
    std::mt19937 m_oRandom;
    CPageSrtp m_oSrtp;  // open when the page is sent as SRTP
};

#endif
