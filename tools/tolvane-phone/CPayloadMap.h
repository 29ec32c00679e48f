// Internal to tolvane-phone: which codec an RTP payload type carries. The call record names
// only the number, so dynamic types (96 to 127) need a mapping: by default 96, 97 and 111 carry
// Opus (GStreamer's first dynamic type, ffmpeg's type for Opus, and the one browsers use), and
// the static types 0 (PCMU), 8 (PCMA) and 9 (G.722) carry their codecs. "--payload PT=CODEC"
// adds or changes an entry; "PT=none" removes one. Plain value type, one thread.
#ifndef TOLVANE_TOOLS_CPAYLOADMAP_H
#define TOLVANE_TOOLS_CPAYLOADMAP_H

#include <map>
#include <string>

#include "CCodec.h"

class CPayloadMap {
public:
    // The defaults above.
    CPayloadMap();
    // Takes one "PT=CODEC" entry (PT 0 to 127; CODEC pcmu, pcma, g722, opus or none). 0, or -1
    // with a reason in *pError and the map unchanged.
    int Add(const std::string& strEntry, std::string* pError);
    // The codec of nPayloadType, CodecId::None when it has none.
    CodecId Find(int nPayloadType) const;
    // "0=PCMU 8=PCMA ..." in payload-type order, for the transcript.
    std::string Describe() const;

private:
    std::map<int, CodecId> m_mapCodecs;
};

#endif
