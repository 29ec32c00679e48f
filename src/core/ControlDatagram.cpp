// Internal: the control datagrams of a paging sender (see ControlDatagram.h).
#include "ControlDatagram.h"

namespace {

constexpr int32_t kShortForm = 8;
constexpr int32_t kLongForm = 16;

// The 32-bit field at byte nOffset, network byte order. REQUIRES: nOffset + 4 <= the length.
uint32_t Field(const unsigned char* pBytes, int32_t nOffset)
{
    return (static_cast<uint32_t>(pBytes[nOffset]) << 24) |
           (static_cast<uint32_t>(pBytes[nOffset + 1]) << 16) |
           (static_cast<uint32_t>(pBytes[nOffset + 2]) << 8) |
           static_cast<uint32_t>(pBytes[nOffset + 3]);
}

}  // namespace

ControlVerdict JudgeControlDatagram(const void* pData, int32_t nLen, uint32_t nGroup, int32_t nPort,
                                    bool bSoleChannel)
{
    if (pData == nullptr || (nLen != kShortForm && nLen != kLongForm)) {
        return kControlVerdictBadSize;
    }
    const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
    const uint32_t nCommand = Field(pBytes, 4);
    if (nCommand != kControlStart && nCommand != kControlStop) return kControlVerdictBadCommand;
    if (nLen == kLongForm) {
        // The port field is a whole 32-bit word: a value above 65535 names no port at all.
        if (Field(pBytes, 8) != nGroup || nPort < 0 ||
            Field(pBytes, 12) != static_cast<uint32_t>(nPort)) {
            return kControlVerdictOtherGroup;
        }
    } else if (!bSoleChannel) {
        return kControlVerdictUnnamed;
    }
    return nCommand == kControlStop ? kControlVerdictStop : kControlVerdictStart;
}

const char* ControlVerdictName(ControlVerdict eVerdict)
{
    switch (eVerdict) {
        case kControlVerdictStop: return "stop";
        case kControlVerdictStart: return "start";
        case kControlVerdictBadSize: return "bad size";
        case kControlVerdictBadCommand: return "bad command";
        case kControlVerdictOtherGroup: return "another group";
        case kControlVerdictUnnamed: return "no group on a shared control address";
    }
    return "?";
}
