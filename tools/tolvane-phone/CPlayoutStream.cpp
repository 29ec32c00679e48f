#include "CPlayoutStream.h"

#include <gst/app/gstappsrc.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <time.h>

#include <cmath>
#include <vector>

namespace {

// Room in the appsrc queue: one second of 20-ms packets. Beyond it the oldest are dropped.
const guint64 SOURCE_QUEUE_BUFFERS = 50;
// A buffer that starts this long after the previous one ended follows a gap in the stream
// (a hold, a network outage): it fades in from silence.
const GstClockTime GAP_NS = 60 * GST_MSECOND;
// The sink's own buffer and period: small, so that a hold is heard at once.
const gint64 SINK_BUFFER_US = 60000;
const gint64 SINK_PERIOD_US = 10000;
// How late the first datagram of a call may be pushed before the call is shifted in time (see
// Push).
const uint64_t START_LAG_NS = 10 * GST_MSECOND;

uint64_t MonotonicNs()
{
    struct timespec stNow;
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    return static_cast<uint64_t>(stNow.tv_sec) * 1000000000ULL +
           static_cast<uint64_t>(stNow.tv_nsec);
}

struct CodecElements {
    const char* pEncodingName;
    const char* pDepayloader;
    const char* pDecoder;
    const char* pPackage;  // where the Debian packages have them
};

bool ElementsOf(CodecId eCodec, CodecElements* pOut)
{
    switch (eCodec) {
        case CodecId::Pcmu:
            *pOut = {"PCMU", "rtppcmudepay", "mulawdec", "gstreamer1.0-plugins-good"};
            return true;
        case CodecId::Pcma:
            *pOut = {"PCMA", "rtppcmadepay", "alawdec", "gstreamer1.0-plugins-good"};
            return true;
        case CodecId::G722:
            *pOut = {"G722", "rtpg722depay", "avdec_g722", "gstreamer1.0-libav"};
            return true;
        case CodecId::Opus:
            *pOut = {"OPUS", "rtpopusdepay", "opusdec", "gstreamer1.0-plugins-base"};
            return true;
        default: return false;
    }
}

GstElement* Make(const char* pFactory, std::string* pError)
{
    GstElement* pElement = gst_element_factory_make(pFactory, nullptr);
    if (pElement == nullptr && pError != nullptr)
        *pError = std::string("GStreamer element ") + pFactory + " is not installed";
    return pElement;
}

// The sink that the configuration names, with its device set as a property (never parsed as
// pipeline text).
GstElement* MakeSink(const std::string& strSink, std::string* pError)
{
    const size_t nColon = strSink.find(':');
    const std::string strKind = strSink.substr(0, nColon);
    const std::string strDevice = nColon == std::string::npos ? "" : strSink.substr(nColon + 1);
    const char* pFactory = strKind == "auto"    ? "autoaudiosink"
                           : strKind == "pulse" ? "pulsesink"
                           : strKind == "alsa"  ? "alsasink"
                           : strKind == "fake"  ? "fakesink"
                                                : nullptr;
    if (pFactory == nullptr || (!strDevice.empty() && (strKind == "auto" || strKind == "fake"))) {
        if (pError != nullptr)
            *pError = "unknown audio sink \"" + strSink +
                      "\" (auto, pulse[:DEVICE], alsa[:DEVICE] or fake)";
        return nullptr;
    }
    GstElement* pSink = Make(pFactory, pError);
    if (pSink == nullptr) return nullptr;
    if (strKind == "pulse" || strKind == "alsa") {
        g_object_set(pSink, "buffer-time", SINK_BUFFER_US, "latency-time", SINK_PERIOD_US, nullptr);
        if (!strDevice.empty()) g_object_set(pSink, "device", strDevice.c_str(), nullptr);
        // The pipeline runs on the system clock (see Create) and the sink does not chase it:
        // both its ways of following another clock (skipping or repeating samples, or
        // resampling) are heard as crackle or wobble, while a sound card drifts from the
        // system clock by some milliseconds a minute at most and every page has a pipeline of
        // its own.
        g_object_set(pSink, "slave-method", 2 /* none */, nullptr);
    } else if (strKind == "fake") {
        g_object_set(pSink, "sync", TRUE, nullptr);
    }
    return pSink;
}

// The first error on the bus, or a general text when there is none.
std::string BusError(GstElement* pPipeline, const char* pWhat)
{
    std::string str = pWhat;
    GstBus* pBus = gst_element_get_bus(pPipeline);
    GstMessage* pMsg = gst_bus_pop_filtered(pBus, GST_MESSAGE_ERROR);
    if (pMsg != nullptr) {
        GError* pErr = nullptr;
        gst_message_parse_error(pMsg, &pErr, nullptr);
        if (pErr != nullptr) {
            str += ": ";
            str += pErr->message;
            g_error_free(pErr);
        }
        gst_message_unref(pMsg);
    }
    gst_object_unref(pBus);
    return str;
}

}  // namespace

CPlayoutStream::~CPlayoutStream()
{
    if (m_pPipeline != nullptr) {
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);
        gst_object_unref(m_pPipeline);
    }
    if (m_pControl != nullptr) gst_object_unref(m_pControl);
    if (m_pSegment != nullptr) gst_segment_free(m_pSegment);
}

int CPlayoutStream::CheckCodec(CodecId eCodec, std::string* pError)
{
    CodecElements stElements;
    if (!ElementsOf(eCodec, &stElements)) {
        if (pError != nullptr) *pError = "no decoder for this codec";
        return -1;
    }
    for (const char* pName : {stElements.pDepayloader, stElements.pDecoder}) {
        GstElementFactory* pFactory = gst_element_factory_find(pName);
        if (pFactory == nullptr) {
            if (pError != nullptr)
                *pError = std::string("GStreamer element ") + pName + " is not installed (" +
                          stElements.pPackage + ")";
            return -1;
        }
        gst_object_unref(pFactory);
    }
    return 0;
}

void CPlayoutStream::LoadPlugins(const PlayoutConfig& stConfig)
{
    std::vector<const char*> vFactories = {"appsrc", "rtpjitterbuffer", "audioconvert",
                                           "audioresample", "volume"};
    for (CodecId eCodec : {CodecId::Pcmu, CodecId::Pcma, CodecId::G722, CodecId::Opus}) {
        CodecElements stElements;
        if (!ElementsOf(eCodec, &stElements)) continue;
        vFactories.push_back(stElements.pDepayloader);
        vFactories.push_back(stElements.pDecoder);
    }
    for (const char* pFactory : vFactories) {
        GstElement* pElement = gst_element_factory_make(pFactory, nullptr);
        if (pElement != nullptr) gst_object_unref(gst_object_ref_sink(pElement));
    }
    GstElement* pSink = MakeSink(stConfig.strSink, nullptr);
    if (pSink != nullptr) gst_object_unref(gst_object_ref_sink(pSink));
}

int CPlayoutStream::ProbeSink(const PlayoutConfig& stConfig, std::string* pError)
{
    GstElement* pSink = MakeSink(stConfig.strSink, pError);
    if (pSink == nullptr) return -1;
    GstElement* pPipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pPipeline), pSink);
    int nResult = 0;
    if (gst_element_set_state(pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        if (pError != nullptr)
            *pError = BusError(pPipeline, ("cannot open audio sink " + stConfig.strSink).c_str());
        nResult = -1;
    }
    gst_element_set_state(pPipeline, GST_STATE_NULL);
    gst_object_unref(pPipeline);
    return nResult;
}

std::unique_ptr<CPlayoutStream> CPlayoutStream::Create(const PlayoutConfig& stConfig,
                                                       CodecId eCodec, int nPayloadType,
                                                       uint64_t nBaseTime, std::string* pError)
{
    CodecElements stCodec;
    if (!ElementsOf(eCodec, &stCodec)) {
        if (pError != nullptr) *pError = "no decoder for this codec";
        return nullptr;
    }
    std::unique_ptr<CPlayoutStream> pStream(new CPlayoutStream());
    pStream->m_pPipeline = gst_pipeline_new(nullptr);
    GstElement* apChain[8] = {};
    const char* apFactories[] = {"appsrc",         "rtpjitterbuffer", stCodec.pDepayloader,
                                 stCodec.pDecoder, "audioconvert",    "audioresample",
                                 "volume"};
    for (int i = 0; i < 7; ++i) {
        apChain[i] = Make(apFactories[i], pError);
        if (apChain[i] == nullptr) break;
    }
    if (apChain[6] != nullptr) apChain[7] = MakeSink(stConfig.strSink, pError);
    for (GstElement* pElement : apChain) {
        if (pElement == nullptr) {
            for (GstElement* pMade : apChain) {
                if (pMade != nullptr) gst_object_unref(gst_object_ref_sink(pMade));
            }
            return nullptr;  // the destructor frees the empty pipeline
        }
    }
    GstElement* pSource = apChain[0];
    GstElement* pVolume = apChain[6];
    GstCaps* pCaps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                                         "clock-rate", G_TYPE_INT, CCodec::RtpClockRate(eCodec),
                                         "encoding-name", G_TYPE_STRING, stCodec.pEncodingName,
                                         "payload", G_TYPE_INT, nPayloadType, nullptr);
    g_object_set(pSource, "caps", pCaps, "is-live", TRUE, "do-timestamp", FALSE, "format",
                 GST_FORMAT_TIME, "block", FALSE, "max-buffers", SOURCE_QUEUE_BUFFERS, "max-bytes",
                 static_cast<guint64>(0), "leaky-type", 2 /* downstream: oldest */, nullptr);
    gst_caps_unref(pCaps);
    // A datagram that does not come in time is declared lost, so that a decoder that can
    // conceal a loss (Opus) fills its place instead of leaving a gap.
    g_object_set(apChain[1], "latency", static_cast<guint>(stConfig.nLatencyMs), "do-lost", TRUE,
                 nullptr);
    if (eCodec == CodecId::Opus) g_object_set(apChain[3], "plc", TRUE, nullptr);
    g_object_set(pVolume, "volume", 0.0, nullptr);
    for (GstElement* pElement : apChain) gst_bin_add(GST_BIN(pStream->m_pPipeline), pElement);
    for (int i = 0; i + 1 < 8; ++i) {
        if (!gst_element_link(apChain[i], apChain[i + 1])) {
            if (pError != nullptr)
                *pError = std::string("cannot link ") + apFactories[i < 7 ? i : 6] + " onward";
            return nullptr;
        }
    }
    pStream->m_pSource = pSource;
    // The pipeline runs on the monotonic system clock, not on the sink's (a sound server's
    // clock stands still until it plays), from a base time fixed by the caller before the
    // first datagram of the call can have arrived: each datagram is
    // stamped with its arrival (CLOCK_MONOTONIC, taken when the phone received it) on this
    // pipeline's running time, also while the pipeline is still starting. The jitter buffer
    // then sees true arrival times from the first datagram on, never a burst of datagrams
    // that queued up while a decoder was loading.
    GstClock* pClock = gst_system_clock_obtain();
    g_object_set(pClock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
    gst_pipeline_use_clock(GST_PIPELINE(pStream->m_pPipeline), pClock);
    gst_element_set_start_time(pStream->m_pPipeline, GST_CLOCK_TIME_NONE);
    pStream->m_nBaseTime = nBaseTime;
    gst_element_set_base_time(pStream->m_pPipeline, pStream->m_nBaseTime);
    gst_object_unref(pClock);

    // Fades: the volume follows a linear interpolation between points set by the probe.
    GstControlSource* pControl = gst_interpolation_control_source_new();
    g_object_set(pControl, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    gst_object_add_control_binding(
        GST_OBJECT(pVolume),
        gst_direct_control_binding_new_absolute(GST_OBJECT(pVolume), "volume", pControl));
    pStream->m_pControl = pControl;
    pStream->m_nFadeNs = static_cast<uint64_t>(stConfig.nFadeMs) * GST_MSECOND;
    pStream->m_pSegment = gst_segment_new();
    gst_segment_init(pStream->m_pSegment, GST_FORMAT_TIME);
    GstPad* pPad = gst_element_get_static_pad(pVolume, "sink");
    gst_pad_add_probe(pPad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      reinterpret_cast<GstPadProbeCallback>(&CPlayoutStream::OnVolumeProbe),
                      pStream.get(), nullptr);
    gst_object_unref(pPad);

    if (gst_element_set_state(pStream->m_pPipeline, GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE) {
        if (pError != nullptr)
            *pError = BusError(pStream->m_pPipeline, "the pipeline did not start");
        return nullptr;
    }
    return pStream;
}

void CPlayoutStream::Push(const uint8_t* pData, int nLen, uint64_t nArrivalNs)
{
    if (m_pSource == nullptr || pData == nullptr || nLen <= 0) return;
    if (!m_bStarted) {
        // The first datagram: how long has it waited for its pipeline to be made (the
        // playout thread makes it before it takes the datagrams queued behind)? On a loaded
        // machine that can be longer than the jitter buffer; the whole call is then played
        // that much later, so that the page's first words are heard late rather than
        // dropped as too late.
        const uint64_t nNow = MonotonicNs();
        if (nNow > nArrivalNs + START_LAG_NS) m_nStartOffset = nNow - nArrivalNs;
        m_bStarted = true;
    }
    GstBuffer* pBuffer = gst_buffer_new_memdup(pData, static_cast<gsize>(nLen));
    nArrivalNs += m_nStartOffset;
    const uint64_t nRunning = nArrivalNs > m_nBaseTime ? nArrivalNs - m_nBaseTime : 0;
    GST_BUFFER_DTS(pBuffer) = nRunning;
    GST_BUFFER_PTS(pBuffer) = nRunning;
    gst_app_src_push_buffer(GST_APP_SRC(m_pSource), pBuffer);  // takes the buffer
}

void CPlayoutStream::SetGain(double dGain)
{
    const int nMilli = static_cast<int>(std::lround(dGain * 1000.0));
    if (nMilli == 0) m_bFromSilence.store(true);
    m_nTargetMilli.store(nMilli);
}

bool CPlayoutStream::TakeError(std::string* pError)
{
    if (m_pPipeline == nullptr) return false;
    GstBus* pBus = gst_element_get_bus(m_pPipeline);
    GstMessage* pMsg = gst_bus_pop_filtered(pBus, GST_MESSAGE_ERROR);
    gst_object_unref(pBus);
    if (pMsg == nullptr) return false;
    GError* pErr = nullptr;
    gchar* pDebug = nullptr;
    gst_message_parse_error(pMsg, &pErr, &pDebug);
    if (pError != nullptr) {
        *pError = GST_OBJECT_NAME(GST_MESSAGE_SRC(pMsg));
        *pError += ": ";
        *pError += pErr != nullptr ? pErr->message : "error";
    }
    if (pErr != nullptr) g_error_free(pErr);
    g_free(pDebug);
    gst_message_unref(pMsg);
    return true;
}

unsigned CPlayoutStream::OnVolumeProbe(GstPad*, GstPadProbeInfo* pInfo, void* pSelf)
{
    static_cast<CPlayoutStream*>(pSelf)->OnBuffer(pInfo);
    return GST_PAD_PROBE_OK;
}

void CPlayoutStream::OnBuffer(GstPadProbeInfo* pInfo)
{
    if ((GST_PAD_PROBE_INFO_TYPE(pInfo) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        GstEvent* pEvent = GST_PAD_PROBE_INFO_EVENT(pInfo);
        if (GST_EVENT_TYPE(pEvent) == GST_EVENT_SEGMENT) {
            const GstSegment* pSegment = nullptr;
            gst_event_parse_segment(pEvent, &pSegment);
            if (pSegment != nullptr && pSegment->format == GST_FORMAT_TIME)
                gst_segment_copy_into(pSegment, m_pSegment);
        }
        return;
    }
    GstBuffer* pBuffer = GST_PAD_PROBE_INFO_BUFFER(pInfo);
    if (pBuffer == nullptr || !GST_BUFFER_PTS_IS_VALID(pBuffer)) return;
    // The volume element reads its control source at the buffer's stream time: so do we.
    const GstClockTime nStart =
        gst_segment_to_stream_time(m_pSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(pBuffer));
    if (!GST_CLOCK_TIME_IS_VALID(nStart)) return;
    const bool bGap = m_nLastEnd == 0 || nStart > m_nLastEnd + GAP_NS;
    const bool bSilenced = m_bFromSilence.exchange(false);
    const int nTarget = m_nTargetMilli.load();
    if (nTarget != m_nAppliedMilli || ((bGap || bSilenced) && nTarget != 0)) {
        double dFrom = m_nAppliedMilli / 1000.0;
        if (bGap || bSilenced) dFrom = 0.0;
        GstTimedValueControlSource* pTimed = GST_TIMED_VALUE_CONTROL_SOURCE(m_pControl);
        gst_timed_value_control_source_unset_all(pTimed);
        gst_timed_value_control_source_set(pTimed, nStart, dFrom);
        gst_timed_value_control_source_set(pTimed, nStart + m_nFadeNs, nTarget / 1000.0);
        m_nAppliedMilli = nTarget;
    }
    m_nLastEnd =
        nStart + (GST_BUFFER_DURATION_IS_VALID(pBuffer) ? GST_BUFFER_DURATION(pBuffer) : 0);
}
