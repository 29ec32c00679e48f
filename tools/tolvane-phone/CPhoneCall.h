// Internal to tolvane-phone: one reported call and its audio. Owns the UDP socket bound to the
// loopback address and port that the call record names (the library relays the stream there)
// and the file the audio is written to: a 16-bit PCM WAV for G.711 (payload types 0 and 8,
// decoded), the bare RTP payloads in a ".raw" file for any other payload type. The file is
// created at the first RTP datagram, so a call that never played leaves none. One thread.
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
};

class CPhoneCall {
public:
    // nSerial numbers the calls of this run (file names); strOutDir is where files go, empty
    // for no files at all.
    CPhoneCall(int nSerial, const CallRecordInfo& info, const std::string& strOutDir);
    ~CPhoneCall();
    CPhoneCall(const CPhoneCall&) = delete;
    CPhoneCall& operator=(const CPhoneCall&) = delete;

    // Binds the record's loopback address and port (127.0.0.0/8 only). 0, or -1 with a
    // reason in *pError; the call then goes on without audio.
    int OpenAudio(std::string* pError);
    // The loopback socket, or -1.
    int GetSocket() const { return m_nSocket; }
    // Reads the datagrams waiting on the socket (at most a bounded batch). Never blocks.
    void Drain();
    // Takes one received datagram (Drain calls it; tests may call it directly).
    void OnDatagram(const uint8_t* pData, int nLen);
    // From now on every RTP datagram of payload type nPayloadType goes to pPlayout as well
    // (not owned; it must outlive the call or be stopped first). Datagrams that are not RTP,
    // or of another payload type, are not played.
    void SetPlayout(CPlayout* pPlayout, int nPayloadType);
    // Closes the socket and the file. Safe to call twice.
    void Finish();

    const CallRecordInfo& GetInfo() const { return m_info; }
    const CallCounts& GetCounts() const { return m_counts; }
    // The file written, or "" when none was.
    const std::string& GetFilePath() const { return m_strFile; }
    // Counts and file, for the transcript.
    std::string Summary() const;

private:
    void OpenFile(int nPayloadType);

    int m_nSerial;
    CallRecordInfo m_info;
    std::string m_strOutDir;
    int m_nSocket = -1;
    CallCounts m_counts;
    bool m_bHaveSeq = false;
    uint16_t m_nNextSeq = 0;
    int m_nFilePayloadType = -1;  // -1 until the first RTP datagram
    bool m_bFileFailed = false;
    std::string m_strFile;
    CWavWriter m_wav;
    FILE* m_pRaw = nullptr;
    std::vector<int16_t> m_pcm;  // decode buffer, reused
    CPlayout* m_pPlayout = nullptr;
    int m_nPlayPayloadType = -1;
};

#endif
