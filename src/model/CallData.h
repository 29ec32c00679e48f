// Internal: the 1780-byte call record sent to the phone with MSG_REPORT_CONNECT, and its voice
// parameter block. The layout is a wire format between two processes: every offset is fixed
// and checked below; every byte not named stays zero.
#ifndef TOLVANE_MODEL_CALLDATA_H
#define TOLVANE_MODEL_CALLDATA_H

#include <stddef.h>
#include <stdint.h>

#include "AddrText.h"
#include "tolvane/tolvane.h"

// The values of the record's two constant fields, the same in every record made.
constexpr int32_t kVoiceConstValue = 3;     // VoiceParams::nConst3
constexpr int32_t kCallDataConstValue = 2;  // CallData::nConst2

struct VoiceParams {
    int32_t nTransPort;  // +0   loopback (relay) port
    uint8_t aReserved0[12];
    int32_t nPort;  // +16  multicast port
    uint8_t aReserved1[12];
    int32_t nPayloadType;   // +32  RTP payload type
    int32_t nPayloadType2;  // +36  the same again
    uint8_t aReserved2[48];
    int32_t nConst3;                  // +88  always kVoiceConstValue
    char szTransAddr[kAddrTextSize];  // +92  loopback address
    uint8_t aReserved3[16];
    char szAddr[kAddrTextSize];  // +140 multicast group address
};

struct CallData {
    int32_t nReserved0;  // 0
    int32_t nCallId;     // 4
    uint8_t aReserved1[12];
    int32_t nCallStatus;  // 20
    uint8_t aReserved2[180];
    char szUrl[64];    // 204 "group:port"
    char szLabel[64];  // 268
    uint8_t aReserved3[8];
    VoiceParams stVoice;  // 340
    uint8_t aReserved4[1108];
    int32_t nConst2;    // 1620 always kCallDataConstValue
    int32_t nPriority;  // 1624 configuration index
    uint8_t aReserved5[152];
};

static_assert(sizeof(VoiceParams) == 172, "VoiceParams layout");
static_assert(sizeof(CallData) == CALLDATA_SIZE, "CallData layout");
static_assert(offsetof(CallData, nCallId) == CALLDATA_OFF_CALL_ID, "call id offset");
static_assert(offsetof(CallData, nCallStatus) == CALLDATA_OFF_STATUS, "status offset");
static_assert(offsetof(CallData, szUrl) == CALLDATA_OFF_URL, "url offset");
static_assert(offsetof(CallData, szLabel) == CALLDATA_OFF_LABEL, "label offset");
static_assert(offsetof(CallData, stVoice) == CALLDATA_OFF_VOICE, "voice offset");
static_assert(offsetof(CallData, stVoice) + offsetof(VoiceParams, nTransPort) ==
                  CALLDATA_OFF_TRANS_PORT,
              "");
static_assert(offsetof(CallData, stVoice) + offsetof(VoiceParams, nPort) == CALLDATA_OFF_PORT, "");
static_assert(offsetof(CallData, stVoice) + offsetof(VoiceParams, nPayloadType) ==
                  CALLDATA_OFF_PAYLOAD,
              "");
static_assert(offsetof(CallData, stVoice) + offsetof(VoiceParams, nPayloadType2) ==
                  CALLDATA_OFF_PAYLOAD2,
              "");
static_assert(offsetof(CallData, stVoice) + offsetof(VoiceParams, nConst3) ==
                  CALLDATA_OFF_VOICE_CONST,
              "");
static_assert(offsetof(CallData, stVoice) + offsetof(VoiceParams, szTransAddr) ==
                  CALLDATA_OFF_TRANS_ADDR,
              "");
static_assert(offsetof(CallData, stVoice) + offsetof(VoiceParams, szAddr) == CALLDATA_OFF_ADDR, "");
static_assert(offsetof(CallData, nConst2) == CALLDATA_OFF_CONST, "const offset");
static_assert(offsetof(CallData, nPriority) == CALLDATA_OFF_PRIORITY, "priority offset");
static_assert(kAddrTextSize == CALLDATA_ADDR_SIZE, "address fields");

#endif
