/*
 * Unpacks a call record, a binary block of fixed size with its fields at fixed offsets, into a
 * CallRecordInfo and puts it into words. Decode compares the length once for the whole block;
 * GetInt and GetText rely on that and do no check of their own against the end of the data.
 */
#include "CCallRecord.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CG711.h"
#include "tolvane/tolvane.h"

namespace {

// Copies the bytes instead of casting the pointer, as the offset need not be aligned for an
// int32_t.
int GetInt(const unsigned char* pData, int nOffset)
{
    int32_t n;
    std::memcpy(&n, pData + nOffset, sizeof(n));  // host order: the phone runs on the same machine
    return n;
}

std::string GetText(const unsigned char* pData, int nOffset, int nSize)
{
    std::string str;
    for (int i = 0; i < nSize && pData[nOffset + i] != '\0'; ++i) {
        const unsigned char c = pData[nOffset + i];
        str += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return str;
}

}  // namespace

// The length must match exactly; a longer block is refused as well as a shorter one. On -1 *pInfo
// is left as it was.
int CCallRecord::Decode(const unsigned char* pData, int nLen, CallRecordInfo* pInfo)
{
    if (pData == nullptr || pInfo == nullptr || nLen != CALLDATA_SIZE) return -1;
    CallRecordInfo stInfo;
    stInfo.nCallId = GetInt(pData, CALLDATA_OFF_CALL_ID);
    stInfo.nStatus = GetInt(pData, CALLDATA_OFF_STATUS);
    stInfo.strUrl = GetText(pData, CALLDATA_OFF_URL, CALLDATA_URL_SIZE);
    stInfo.strLabel = GetText(pData, CALLDATA_OFF_LABEL, CALLDATA_LABEL_SIZE);
    stInfo.nTransPort = GetInt(pData, CALLDATA_OFF_TRANS_PORT);
    stInfo.nPort = GetInt(pData, CALLDATA_OFF_PORT);
    stInfo.nPayloadType = GetInt(pData, CALLDATA_OFF_PAYLOAD);
    stInfo.nPayloadType2 = GetInt(pData, CALLDATA_OFF_PAYLOAD2);
    stInfo.nVoiceConst = GetInt(pData, CALLDATA_OFF_VOICE_CONST);
    stInfo.strTransAddr = GetText(pData, CALLDATA_OFF_TRANS_ADDR, CALLDATA_ADDR_SIZE);
    stInfo.strAddr = GetText(pData, CALLDATA_OFF_ADDR, CALLDATA_ADDR_SIZE);
    stInfo.nConst = GetInt(pData, CALLDATA_OFF_CONST);
    stInfo.nPriority = GetInt(pData, CALLDATA_OFF_PRIORITY);
    *pInfo = stInfo;
    return 0;
}

const char* CCallRecord::StatusName(int nStatus)
{
    switch (nStatus) {
        case CALL_STATUS_IDLE: return "idle";
        case CALL_STATUS_INCOMING: return "incoming";
        case CALL_STATUS_TALKING: return "talking";
        case CALL_STATUS_HOLD: return "hold";
        case CALL_STATUS_FINISHED: return "finished";
        default: return "unknown";
    }
}

std::string CCallRecord::Describe(const CallRecordInfo& stInfo)
{
    // snprintf cuts the line at 511 characters, so overlong text is shortened and cannot overrun
    // the buffer.
    char szLine[512];
    std::snprintf(szLine, sizeof(szLine),
                  "status %d (%s), label \"%s\", group %s:%d, loopback %s:%d, payload %d (%s), "
                  "priority %d",
                  stInfo.nStatus, StatusName(stInfo.nStatus), stInfo.strLabel.c_str(),
                  stInfo.strAddr.c_str(), stInfo.nPort, stInfo.strTransAddr.c_str(),
                  stInfo.nTransPort, stInfo.nPayloadType, CG711::PayloadName(stInfo.nPayloadType),
                  stInfo.nPriority);
    return szLine;
}
