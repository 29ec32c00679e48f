/*
 * Translates RTP payload type numbers to codecs through a map that starts with fixed defaults and
 * is edited by text entries. Add checks an entry completely before it touches the map, and a type
 * without a codec has no entry at all, so Find reports None for it and Describe leaves it out.
 */
#include "CPayloadMap.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

CPayloadMap::CPayloadMap()
    : m_mapCodecs{{0, CodecId::Pcmu},  {8, CodecId::Pcma},  {9, CodecId::G722},
                  {96, CodecId::Opus}, {97, CodecId::Opus},  // ffmpeg's default for Opus
                  {111, CodecId::Opus}}
{
}

int CPayloadMap::Add(const std::string& strEntry, std::string* pError)
{
    const size_t nEq = strEntry.find('=');
    const std::string strPt = strEntry.substr(0, nEq);
    char* pEnd = nullptr;
    errno = 0;
    const long nPt = std::strtol(strPt.c_str(), &pEnd, 10);
    // Without '=' the whole entry was taken as the number, and is refused here, so the substr
    // below has a valid start. For "9x=g722" pEnd stops at 'x' and the entry is refused too.
    if (nEq == std::string::npos || strPt.empty() || *pEnd != '\0' || errno != 0 || nPt < 0 ||
        nPt > 127) {
        if (pError != nullptr) *pError = "bad payload mapping (PT=CODEC, PT 0 to 127): " + strEntry;
        return -1;
    }
    const std::string strCodec = strEntry.substr(nEq + 1);
    const CodecId eCodec = CCodec::FromName(strCodec);
    // FromName's None is an error unless the text was really "none", in any letter case.
    if (eCodec == CodecId::None && strcasecmp(strCodec.c_str(), "none") != 0) {
        if (pError != nullptr)
            *pError = "unknown codec (pcmu, pcma, g722, opus or none) in " + strEntry;
        return -1;
    }
    if (eCodec == CodecId::None) {
        // Erasing a type that has no entry does nothing, so "50=none" succeeds.
        m_mapCodecs.erase(static_cast<int>(nPt));
    } else {
        m_mapCodecs[static_cast<int>(nPt)] = eCodec;
    }
    return 0;
}

CodecId CPayloadMap::Find(int nPayloadType) const
{
    const auto it = m_mapCodecs.find(nPayloadType);
    return it == m_mapCodecs.end() ? CodecId::None : it->second;
}

std::string CPayloadMap::Describe() const
{
    std::string str;
    for (const auto& stEntry : m_mapCodecs) {
        if (!str.empty()) str += ' ';
        str += std::to_string(stEntry.first) + "=" + CCodec::Name(stEntry.second);
    }
    return str;
}
