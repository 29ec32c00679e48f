// Internal to tolvane-phone: one reported call and its audio. Owns the UDP socket bound to the
// loopback address and port that the call record names (the library relays the stream there)
// and the file the audio is written to: a 16-bit PCM WAV for G.711 (payload types 0 and 8,
// decoded), the bare RTP payloads in a ".raw" file for any other payload type. The file is
// created at the first RTP datagram, so a call that never played leaves none.
// Only the library's relay is heard: any local user can send to the loopback port, so the
// first datagram after the phone read the call fixes the source (the relay sends from
// 127.0.0.1, from a port of its own per call), and datagrams from anywhere else, or before
// the read, are dropped and counted. A recording stops at the call's bounds (length, bytes)
// and at the folder's (CRecordBudget); the rest of the call is received and played but not
// written. One thread.
#ifndef TOLVANE_TOOLS_CPHONECALL_H
#define TOLVANE_TOOLS_CPHONECALL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CCallRecord.h"
#include "CWavWriter.h"

class CPlayout;

struct CallCounts {
    long nDatagrams = 0;  // every datagram received on the loopback port
    long nBytes = 0;
    long nNotRtp = 0;        // datagrams that do not parse as RTP (not written)
    long nSkipped = 0;       // RTP datagrams of another payload type than the file's (not written)
    long nGaps = 0;          // times the sequence number was not the previous one plus one
    long nLost = 0;          // sequence numbers skipped over by forward jumps
    uint64_t nSamples = 0;   // samples written to a WAV file
    uint64_t nRawBytes = 0;  // payload bytes written to a raw file
    long nForeign = 0;       // datagrams not from the relay (not counted above, not heard)
    long nUnrecorded = 0;    // RTP datagrams past a recording bound (not written)
};

class CRecordBudget;

class CPhoneCall {
public:
    // nSerial numbers the calls of this run (file names); strOutDir is where files go, empty
    // for no files at all.
    CPhoneCall(int nSerial, const CallRecordInfo& stInfo, const std::string& strOutDir);
    ~CPhoneCall();
    CPhoneCall(const CPhoneCall&) = delete;
    CPhoneCall& operator=(const CPhoneCall&) = delete;

    // Binds the record's loopback address and port (127.0.0.0/8 only). 0, or -1 with a
    // reason in *pError; the call then goes on without audio.
    int OpenAudio(std::string* pError);
    // The loopback socket, or -1.
    int GetSocket() const { return m_nSocket; }
    // The phone has read the call: what waits on the socket now came from someone else and
    // is dropped, and the next datagram's source is taken as the relay's. Nothing once a
    // source is fixed (a resume after a hold).
    void ExpectRelay();
    // Reads the datagrams waiting on the socket (at most a bounded batch), those of the relay
    // going to OnDatagram. Never blocks.
    void Drain();
    // Takes one received datagram (Drain calls it; tests may call it directly).
    void OnDatagram(const uint8_t* pData, int nLen);
    // From now on every RTP datagram of payload type nPayloadType goes to pPlayout as well
    // (not owned; it must outlive the call or be stopped first). Datagrams that are not RTP,
    // or of another payload type, are not played.
    void SetPlayout(CPlayout* pPlayout, int nPayloadType);
    // Bounds of the recording: dMaxSeconds of audio (a raw file: seconds since it was
    // opened), nMaxBytes of file, and what pBudget (not owned; NULL for none) lets the folder
    // take. 0: no bound. Before the first datagram.
    void SetRecordLimits(double dMaxSeconds, uint64_t nMaxBytes, CRecordBudget* pBudget);
    // Closes the socket and the file. Safe to call twice.
    void Finish();

    const CallRecordInfo& GetInfo() const { return m_stInfo; }
    const CallCounts& GetCounts() const { return m_stCounts; }
    // The file written, or "" when none was.
    const std::string& GetFilePath() const { return m_strFile; }
    // Counts and file, for the transcript.
    std::string Summary() const;

private:
    void OpenFile(int nPayloadType);
    // true when nBytes more of the file stay within every bound; otherwise the recording stops
    // for good, with the reason kept for the summary.
    bool MayRecord(uint64_t nBytes);
    // Whether a datagram from this source is the relay's (the source fixed at the first).
    bool IsFromRelay(const struct sockaddr_in& stFrom);

    int m_nSerial;
    CallRecordInfo m_stInfo;
    std::string m_strOutDir;
    int m_nSocket = -1;
    CallCounts m_stCounts;
    bool m_bHaveSeq = false;
    uint16_t m_nNextSeq = 0;
    int m_nFilePayloadType = -1;  // -1 until the first RTP datagram
    bool m_bFileFailed = false;
    std::string m_strFile;
    CWavWriter m_oWav;
    FILE* m_pRaw = nullptr;
    std::vector<int16_t> m_vPcm;  // decode buffer, reused
    CPlayout* m_pPlayout = nullptr;
    int m_nPlayPayloadType = -1;
    bool m_bRelayExpected = false;  // the phone has read the call
    bool m_bRelayKnown = false;     // m_nRelayAddr and m_nRelayPort hold the relay's source
    uint32_t m_nRelayAddr = 0;      // network byte order
    uint16_t m_nRelayPort = 0;
    double m_dMaxSeconds = 0;
    uint64_t m_nMaxBytes = 0;
    CRecordBudget* m_pBudget = nullptr;
    uint64_t m_nFileBytes = 0;  // written to the file, header included
    double m_dFileOpened = 0;
    std::string m_strStopped;  // why the recording stopped; empty while it goes on
};

#endif
