// Internal to tolvane-page: its command line.
#ifndef TOLVANE_TOOLS_CPAGEOPTIONS_H
#define TOLVANE_TOOLS_CPAGEOPTIONS_H

#include <cstdint>
#include <string>

#include "CCodec.h"

struct PageOptions {
    std::string strGroup;  // destination address, dotted quad (multicast or unicast)
    int nPort = -1;
    CodecId eCodec = CodecId::Pcmu;
    int nPayloadType = 0;  // the codec's static type (0 PCMU, 8 PCMA, 9 G.722), 111 for Opus
    int nBitrate = 32000;  // Opus only
    double dToneHz = 1000.0;
    double dVolume = 0.5;   // tone amplitude, 0..1 of full scale
    std::string strWav;     // empty: send the tone
    double dDuration = -1;  // seconds; -1: 10 s for a tone, the file's length for a WAV
    bool bLoop = false;     // repeat the WAV until the duration is over
    int nTtl = 1;
    std::string strSource;  // source interface address; empty: the routing table decides
    bool bSsrcGiven = false;
    uint32_t nSsrc = 0;
    double dLossPercent = 0.0;  // packets left out on purpose, 0..100
    int nJitterMs = 0;          // each packet sent up to this much late
    bool bSeedGiven = false;
    uint32_t nSeed = 0;          // of the loss and jitter draws
    std::string strSrtpKey;      // "inline:..." to send SRTP; empty: plain RTP. A secret.
    bool bSrtpShortTag = false;  // AES_CM_128_HMAC_SHA1_32 instead of _80
    bool bQuiet = false;
    bool bHelp = false;
};

class CPageOptions {
public:
    // Parses argv into *pOptions. 0, or -1 with a one-line reason in *pError. --help sets bHelp
    // and returns 0 without checking the rest.
    static int Parse(int argc, char** argv, PageOptions* pOptions, std::string* pError);
    static const char* Usage();
};

#endif
