// Internal to tolvane-phone: live playout of the calls through the machine's audio output.
// One GStreamer pipeline per call (CPlayoutStream), all run by a playout thread of their own,
// so that nothing the sound server or the pipelines do can slow or block the phone's main
// thread: that thread only queues commands (open, datagram, gain, close) and returns at once.
// The queue is bounded: datagrams beyond QUEUE_LIMIT commands are dropped and counted; the
// few control commands are always queued.
//
// Threads: Start, Stop and the queueing members are called by the phone's main thread; the
// report callback is called on the playout thread (it must be safe to call from there).
// m_oMutex guards m_dqQueue, m_bStop and m_nDropped; m_mapStreams belongs to the playout thread.
#ifndef TOLVANE_TOOLS_CPLAYOUT_H
#define TOLVANE_TOOLS_CPLAYOUT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CCodec.h"
#include "CPlayoutStream.h"

class CPlayout {
public:
    static const size_t QUEUE_LIMIT = 1000;
    using Reporter = std::function<void(const std::string&)>;

    CPlayout() = default;
    ~CPlayout();
    CPlayout(const CPlayout&) = delete;
    CPlayout& operator=(const CPlayout&) = delete;

    // Initialises GStreamer, opens the configured sink once to see that it works, and starts
    // the playout thread. 0, or -1 with a reason in *pError (playout then stays off).
    int Start(const PlayoutConfig& stConfig, Reporter fnReport, std::string* pError);
    bool IsRunning() const { return m_oThread.joinable(); }
    const PlayoutConfig& GetConfig() const { return m_stConfig; }
    // Whether calls in eCodec can be played here. 0, or -1 naming what is missing.
    int CanPlay(CodecId eCodec, std::string* pError) const;

    // Queues: a pipeline for the call, silent until SetGain.
    void Open(int nCallId, CodecId eCodec, int nPayloadType);
    // Queues one RTP datagram of the call (copied), stamped with the time now as its arrival;
    // dropped when the queue is full.
    void Push(int nCallId, const uint8_t* pData, int nLen);
    // Queues a fade of the call's sound to dGain: the volume of its priority when it is read
    // or resumed, 0 when it is held.
    void SetGain(int nCallId, double dGain);
    // Queues the end of the call's pipeline; -1 ends every one.
    void Close(int nCallId);
    // Ends every pipeline and the playout thread. Commands still queued are dropped. Safe to
    // call twice.
    void Stop();
    // Pipelines playing now (as the playout thread last left them). Any thread.
    int GetStreamCount() const { return m_nStreams.load(); }

private:
    enum class Kind { Open, Data, Gain, Close };
    struct Command {
        Kind eKind;
        int nCallId;
        CodecId eCodec;
        int nPayloadType;
        double dGain;
        uint64_t nArrivalNs;  // CLOCK_MONOTONIC: the arrival of Data, the base time of Open
        std::vector<uint8_t> vData;
    };
    void Queue(Command stCommand);
    void ThreadMain();
    void Handle(Command& stCommand);
    void Report(const std::string& str);

    PlayoutConfig m_stConfig;
    Reporter m_fnReport;
    std::thread m_oThread;

    std::mutex m_oMutex;
    std::condition_variable m_oWake;
    std::deque<Command> m_dqQueue;
    bool m_bStop = false;
    std::map<int, long> m_mapDropped;  // datagrams dropped per call, reported at its close

    std::map<int, std::unique_ptr<CPlayoutStream>> m_mapStreams;  // playout thread only
    std::atomic<int> m_nStreams{0};                               // m_mapStreams.size()
};

#endif
