// Internal to tolvaned: --metrics-file. Every few seconds it asks the library for its status
// (over IPC, from an id of its own, as tolvanectl does) and writes it in the Prometheus text
// format for node_exporter's textfile collector: to a new file beside PATH, renamed over PATH,
// so that a reader sees the old file or the new one, never half of one. When the library does
// not answer, the file says only tolvane_up 0, so that no stale figure is scraped.
// Start and Stop on the main thread; the writing runs on a thread of its own.
#ifndef TOLVANE_HOST_CMETRICSWRITER_H
#define TOLVANE_HOST_CMETRICSWRITER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CStatusClient.h"

class CMetricsWriter {
public:
    // The IPC id the daemon's metrics are asked from: beside the library's own 4.
    static const int kIpcId = 5;

    CMetricsWriter() = default;
    ~CMetricsWriter() { Stop(); }
    CMetricsWriter(const CMetricsWriter&) = delete;
    CMetricsWriter& operator=(const CMetricsWriter&) = delete;

    // Registers kIpcId and starts writing strPath every nIntervalMs. REQUIRES: ipc_set_dir
    // done. 0, or -1 with the reason in *pError (nothing started). May throw (std::thread).
    int Start(const std::string& strPath, int nIntervalMs, std::string* pError);
    // Ends the thread and waits for it; the file stays. Safe when not started, and twice.
    void Stop();
    // Writes strText to strPath by a new file renamed over it. 0, or -1 with the reason.
    static int WriteAtomically(const std::string& strPath, const std::string& strText,
                               std::string* pError);

private:
    void Run();

    CStatusClient m_oClient;
    std::string m_strPath;
    int m_nIntervalMs = 5000;
    std::thread m_oThread;
    std::mutex m_oMutex;  // guards m_bStop
    std::condition_variable m_oCond;
    bool m_bStop = false;
};

#endif
