// Internal to tolvane-phone: the GStreamer pipeline that plays one call:
//   appsrc (the call's RTP datagrams, time-stamped on arrival) ! rtpjitterbuffer
//   ! the codec's depayloader ! its decoder ! audioconvert ! audioresample ! volume ! sink
// The volume is driven by a control source, so that a change of gain is a short linear fade
// rather than a step (a click): a pad probe on the volume element starts each fade at the
// first buffer that passes after the change, and fades in from silence after a hold or a gap.
//
// Threads: built, fed and destroyed on the playout thread only (CPlayout); the probe runs on
// a GStreamer streaming thread and shares only the atomics m_nTargetMilli and m_bFromSilence
// with it. The appsrc queue is bounded (old buffers are dropped), so Push never blocks.
#ifndef TOLVANE_TOOLS_CPLAYOUTSTREAM_H
#define TOLVANE_TOOLS_CPLAYOUTSTREAM_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CCodec.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstPadProbeInfo GstPadProbeInfo;
typedef struct _GstControlSource GstControlSource;
typedef struct _GstSegment GstSegment;

struct PlayoutConfig {
    // "auto" (autoaudiosink), "pulse[:DEVICE]" (PulseAudio or PipeWire's pulse server),
    // "alsa[:DEVICE]", or "fake" (a sink that keeps time and plays nothing).
    std::string strSink = "auto";
    int nLatencyMs = 60;  // the jitter buffer's
    int nFadeMs = 10;
};

class CPlayoutStream {
public:
    ~CPlayoutStream();
    CPlayoutStream(const CPlayoutStream&) = delete;
    CPlayoutStream& operator=(const CPlayoutStream&) = delete;

    // A running pipeline for eCodec, fed RTP of payload type nPayloadType, silent until
    // SetGain; its running time 0 is nBaseTime (CLOCK_MONOTONIC ns), a time before the first
    // datagram arrived. nullptr with a reason in *pError (an element is missing, the sink
    // cannot be opened).
    static std::unique_ptr<CPlayoutStream> Create(const PlayoutConfig& stConfig, CodecId eCodec,
                                                  int nPayloadType, uint64_t nBaseTime,
                                                  std::string* pError);
    // The sink element alone, made and opened once and closed again: whether playout can work
    // on this machine. 0, or -1 with a reason in *pError.
    static int ProbeSink(const PlayoutConfig& stConfig, std::string* pError);
    // Whether every element that eCodec needs is installed. 0, or -1 naming the missing one.
    static int CheckCodec(CodecId eCodec, std::string* pError);
    // Loads the plugins of every pipeline element (made once and dropped), so that the first
    // call does not wait for them: a page's first words would otherwise be lost to the
    // loading. Missing elements are passed over here (CheckCodec reports them per call).
    static void LoadPlugins(const PlayoutConfig& stConfig);

    // Queues one datagram (copied) that arrived at nArrivalNs (CLOCK_MONOTONIC). Never blocks.
    void Push(const uint8_t* pData, int nLen, uint64_t nArrivalNs);
    // Fades to dGain (0 silences: a held call) over the fade time.
    void SetGain(double dGain);
    // The first error the pipeline reported since the last call: true with its text.
    bool TakeError(std::string* pError);

private:
    CPlayoutStream() = default;
    static unsigned OnVolumeProbe(GstPad* pPad, GstPadProbeInfo* pInfo, void* pSelf);
    void OnBuffer(GstPadProbeInfo* pInfo);

    GstElement* m_pPipeline = nullptr;
    GstElement* m_pSource = nullptr;  // the appsrc, owned by the pipeline
    GstControlSource* m_pControl = nullptr;
    uint64_t m_nBaseTime = 0;     // CLOCK_MONOTONIC ns at the pipeline's running time 0
    bool m_bStarted = false;      // the first datagram has been pushed
    uint64_t m_nStartOffset = 0;  // ns every datagram is played later (see Push)
    uint64_t m_nFadeNs = 0;
    std::atomic<int> m_nTargetMilli{0};
    std::atomic<bool> m_bFromSilence{true};
    // Streaming thread only:
    int m_nAppliedMilli = 0;
    uint64_t m_nLastEnd = 0;  // stream time where the last buffer ended; 0 before the first
    GstSegment* m_pSegment = nullptr;  // of the volume element's input, once it has one
};

#endif
