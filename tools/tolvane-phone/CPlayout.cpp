#include "CPlayout.h"

#include <gst/gst.h>

#include <time.h>

#include <chrono>

namespace {

uint64_t MonotonicNs()
{
    struct timespec stNow;
    clock_gettime(CLOCK_MONOTONIC, &stNow);
    return static_cast<uint64_t>(stNow.tv_sec) * 1000000000ULL +
           static_cast<uint64_t>(stNow.tv_nsec);
}

// How often the playout thread looks at the pipelines' buses when no command wakes it.
const auto BUS_POLL = std::chrono::milliseconds(50);

}  // namespace

// Read by LeakSanitizer in the sanitizer builds, ignored otherwise. GLib allocates buffers for
// the life of the process when it is loaded and when GStreamer starts (its type system, the
// plugin registry) and never frees them; they are not leaks of this program, whose own
// allocations stay checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}

// Read by ThreadSanitizer in the sanitizer builds, ignored otherwise. GLib's mutexes, the
// atomics GStreamer hands buffers and messages between its threads with, and the tables of
// ORC (its code generator for the audio converters) are not built for the sanitizer, so it
// takes their hand-overs for races. Reports with a frame in those
// libraries are dropped; a race between this program's own threads (the phone's main thread
// and the playout thread, on the queue) has none and is still reported. GLib's slice
// allocator recycles GStreamer's buffers between threads out of the sanitizer's sight too, and
// such a report has no library frame (the filling of a new buffer in Push, against a write of a
// streaming thread whose stack is long gone): the TSan tests run with G_SLICE=always-malloc,
// which puts those chunks through malloc and free, where the sanitizer follows them.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgst\nrace:libpulse\n"
           "race:libavcodec\nrace:libopus\nrace:liborc\n";
}

CPlayout::~CPlayout()
{
    Stop();
}

int CPlayout::Start(const PlayoutConfig& stConfig, Reporter fnReport, std::string* pError)
{
    if (IsRunning()) {
        if (pError != nullptr) *pError = "playout already started";
        return -1;
    }
    GError* pErr = nullptr;
    if (!gst_init_check(nullptr, nullptr, &pErr)) {
        if (pError != nullptr)
            *pError = std::string("GStreamer cannot start: ") +
                      (pErr != nullptr ? pErr->message : "unknown error");
        if (pErr != nullptr) g_error_free(pErr);
        return -1;
    }
    if (CPlayoutStream::ProbeSink(stConfig, pError) != 0) return -1;
    m_stConfig = stConfig;
    m_fnReport = std::move(fnReport);
    m_bStop = false;
    m_oThread = std::thread(&CPlayout::ThreadMain, this);
    return 0;
}

int CPlayout::CanPlay(CodecId eCodec, std::string* pError) const
{
    return CPlayoutStream::CheckCodec(eCodec, pError);
}

void CPlayout::Queue(Command stCommand)
{
    if (!IsRunning()) return;
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        if (stCommand.eKind == Kind::Data && m_dqQueue.size() >= QUEUE_LIMIT) {
            ++m_mapDropped[stCommand.nCallId];
            return;
        }
        m_dqQueue.push_back(std::move(stCommand));
    }
    m_oWake.notify_one();
}

void CPlayout::Open(int nCallId, CodecId eCodec, int nPayloadType)
{
    // Stamped now, before any of the call's datagrams: the pipeline's base time.
    Queue({Kind::Open, nCallId, eCodec, nPayloadType, 0.0, MonotonicNs(), {}});
}

void CPlayout::Push(int nCallId, const uint8_t* pData, int nLen)
{
    if (pData == nullptr || nLen <= 0) return;
    Queue({Kind::Data, nCallId, CodecId::None, 0, 0.0, MonotonicNs(),
           std::vector<uint8_t>(pData, pData + nLen)});
}

void CPlayout::SetGain(int nCallId, double dGain)
{
    Queue({Kind::Gain, nCallId, CodecId::None, 0, dGain, 0, {}});
}

void CPlayout::Close(int nCallId)
{
    Queue({Kind::Close, nCallId, CodecId::None, 0, 0.0, 0, {}});
}

void CPlayout::Stop()
{
    if (!IsRunning()) return;
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_bStop = true;
    }
    m_oWake.notify_one();
    m_oThread.join();
}

void CPlayout::Report(const std::string& str)
{
    if (m_fnReport) m_fnReport(str);
}

void CPlayout::ThreadMain()
{
    CPlayoutStream::LoadPlugins(m_stConfig);
    for (;;) {
        std::deque<Command> dqBatch;
        {
            std::unique_lock<std::mutex> oLock(m_oMutex);
            m_oWake.wait_for(oLock, BUS_POLL, [this] { return m_bStop || !m_dqQueue.empty(); });
            dqBatch.swap(m_dqQueue);
            if (m_bStop) break;
        }
        for (Command& stCommand : dqBatch) Handle(stCommand);
        for (auto it = m_mapStreams.begin(); it != m_mapStreams.end();) {
            std::string strError;
            if (it->second->TakeError(&strError)) {
                Report("call " + std::to_string(it->first) + ": playout stopped: " + strError);
                it = m_mapStreams.erase(it);
            } else {
                ++it;
            }
        }
        m_nStreams.store(static_cast<int>(m_mapStreams.size()));
    }
    m_mapStreams.clear();
    m_nStreams.store(0);
}

void CPlayout::Handle(Command& stCommand)
{
    const int nCallId = stCommand.nCallId;
    switch (stCommand.eKind) {
        case Kind::Open: {
            m_mapStreams.erase(nCallId);
            std::string strError;
            std::unique_ptr<CPlayoutStream> pStream =
                CPlayoutStream::Create(m_stConfig, stCommand.eCodec, stCommand.nPayloadType,
                                       stCommand.nArrivalNs, &strError);
            if (pStream == nullptr) {
                Report("call " + std::to_string(nCallId) + ": not played: " + strError);
            } else {
                m_mapStreams[nCallId] = std::move(pStream);
            }
            break;
        }
        case Kind::Data: {
            auto it = m_mapStreams.find(nCallId);
            if (it != m_mapStreams.end())
                it->second->Push(stCommand.vData.data(), static_cast<int>(stCommand.vData.size()),
                                 stCommand.nArrivalNs);
            break;
        }
        case Kind::Gain: {
            auto it = m_mapStreams.find(nCallId);
            if (it != m_mapStreams.end()) it->second->SetGain(stCommand.dGain);
            break;
        }
        case Kind::Close: {
            long nDropped = 0;
            {
                std::lock_guard<std::mutex> oLock(m_oMutex);
                for (auto it = m_mapDropped.begin(); it != m_mapDropped.end();) {
                    if (nCallId == -1 || it->first == nCallId) {
                        nDropped += it->second;
                        it = m_mapDropped.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            if (nDropped > 0)
                Report("call " + std::to_string(nCallId) + ": playout dropped " +
                       std::to_string(nDropped) + " datagrams (its queue was full)");
            if (nCallId == -1) {
                m_mapStreams.clear();
            } else {
                m_mapStreams.erase(nCallId);
            }
            break;
        }
    }
}
