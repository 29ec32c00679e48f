/*
 * Encodes 20-ms frames for one stream, with a single codec fixed by Open. Open checks its
 * arguments, creates the library state that G.722 or Opus needs and records the codec last, so the
 * recorded codec doubles as the mark of an open encoder. Encode picks its branch from that codec,
 * and the destructor frees whichever state exists.
 */
#include "CFrameEncoder.h"

#include <opus/opus.h>

#include <cstdint>

// spandsp's umbrella header pulls in libtiff for its fax modules; the codec needs only these,
// after the fixed-width types.
#include <spandsp/telephony.h>
#include <spandsp/g722.h>

#include "CG711.h"

CFrameEncoder::~CFrameEncoder()
{
    if (m_pOpus != nullptr) opus_encoder_destroy(m_pOpus);
    if (m_pG722 != nullptr) g722_encode_free(m_pG722);
}

int CFrameEncoder::Open(CodecId eCodec, int nBitrate, std::string* pError)
{
    // One object serves one codec for its lifetime: a second Open would overwrite, and so leak,
    // the state already held.
    if (m_eCodec != CodecId::None) {
        if (pError != nullptr) *pError = "encoder already open";
        return -1;
    }
    switch (eCodec) {
        case CodecId::Pcmu:
        case CodecId::Pcma: break;
        case CodecId::G722:
            m_pG722 = g722_encode_init(nullptr, 64000, 0);  // 64 kbit/s, 16-kHz input
            if (m_pG722 == nullptr) {
                if (pError != nullptr) *pError = "cannot make a G.722 encoder";
                return -1;
            }
            break;
        case CodecId::Opus: {
            if (nBitrate < 6000 || nBitrate > 510000) {
                if (pError != nullptr) *pError = "Opus bit rate out of range (6000 to 510000)";
                return -1;
            }
            int nError = 0;
            m_pOpus = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &nError);
            if (m_pOpus == nullptr) {
                if (pError != nullptr)
                    *pError = std::string("cannot make an Opus encoder: ") + opus_strerror(nError);
                return -1;
            }
            opus_encoder_ctl(m_pOpus, OPUS_SET_BITRATE(nBitrate));
            // Constant bit rate keeps the packets equal in size: 32000 bit/s gives 32000 / 50 / 8
            // = 80 bytes a frame.
            opus_encoder_ctl(m_pOpus, OPUS_SET_VBR(0));
            break;
        }
        default:
            if (pError != nullptr) *pError = "no encoder for this codec";
            return -1;
    }
    // Reached only on success; after a failed Open the codec is still None, so Open may be called
    // again.
    m_eCodec = eCodec;
    return 0;
}

int CFrameEncoder::Encode(const int16_t* pSamples, uint8_t* pOut, int nSize)
{
    if (pSamples == nullptr || pOut == nullptr || nSize <= 0) return -1;
    const int nSamples = GetFrameSamples();
    switch (m_eCodec) {
        case CodecId::Pcmu:
        case CodecId::Pcma:
            if (nSize < nSamples) return -1;
            CG711::Encode(CCodec::StaticPayloadType(m_eCodec), pSamples, pOut, nSamples);
            return nSamples;
        case CodecId::G722:
            if (nSize < nSamples / 2) return -1;  // two samples a byte at 64 kbit/s
            return g722_encode(m_pG722, pOut, pSamples, nSamples);
        case CodecId::Opus: {
            // 1000 bytes in 20 ms is 400 kbit/s, so a bit rate set above that is held down by this
            // cap.
            const int nLen = opus_encode(m_pOpus, pSamples, nSamples, pOut,
                                         nSize < MAX_PAYLOAD ? nSize : MAX_PAYLOAD);
            // A length of 0 counts as a failure too, like libopus's negative error codes.
            return nLen > 0 ? nLen : -1;
        }
        default: return -1;
    }
}
