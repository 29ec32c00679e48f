/*
 * Receives one call's relayed stream and turns it into counts, an optional file and optional
 * playout. OpenAudio binds the socket, Drain reads what waits on it, and OnDatagram parses each
 * datagram as RTP, follows the sequence numbers, feeds the playout and writes the payload. The
 * first RTP datagram fixes the kind of file for the rest of the call. Finish releases the socket
 * and the file but keeps the counts and the path, so Summary works before or after it.
 */
#include "CPhoneCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CG711.h"
#include "CPlayout.h"
#include "CRtpHeader.h"

namespace {

// Datagrams taken per Drain, so that one busy call cannot starve the others and stdin.
const int DRAIN_BATCH = 64;
// Room for the largest UDP payload; MSG_TRUNC still counts a longer datagram whole.
const int RECV_BUFFER = 65536;

}  // namespace

CPhoneCall::CPhoneCall(int nSerial, const CallRecordInfo& info, const std::string& strOutDir)
    : m_nSerial(nSerial), m_info(info), m_strOutDir(strOutDir)
{
}

CPhoneCall::~CPhoneCall()
{
    Finish();
}

int CPhoneCall::OpenAudio(std::string* pError)
{
    struct in_addr addr;
    if (inet_pton(AF_INET, m_info.strTransAddr.c_str(), &addr) != 1 ||
        (ntohl(addr.s_addr) >> 24) != 127) {
        if (pError != nullptr)
            *pError = "loopback address \"" + m_info.strTransAddr + "\" is not in 127.0.0.0/8";
        return -1;
    }
    if (m_info.nTransPort <= 0 || m_info.nTransPort > 65535) {
        if (pError != nullptr)
            *pError = "no loopback port (" + std::to_string(m_info.nTransPort) + ")";
        return -1;
    }
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        if (pError != nullptr) *pError = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr = addr;
    local.sin_port = htons(static_cast<uint16_t>(m_info.nTransPort));
    if (bind(nSocket, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
        if (pError != nullptr) {
            *pError = "bind " + m_info.strTransAddr + ":" + std::to_string(m_info.nTransPort) +
                      ": " + std::strerror(errno);
            if (errno == EACCES) *pError += " (ports below 1024 need root or CAP_NET_BIND_SERVICE)";
        }
        close(nSocket);
        return -1;
    }
    // Set only after bind has worked: on any failure above it stays -1, and Drain then returns at
    // once.
    m_nSocket = nSocket;
    return 0;
}

void CPhoneCall::Drain()
{
    if (m_nSocket < 0) return;
    static thread_local uint8_t s_buffer[RECV_BUFFER];
    for (int i = 0; i < DRAIN_BATCH; ++i) {
        // The returned length can exceed the buffer, so it is clamped before OnDatagram reads that
        // many bytes. A zero-length datagram is not an error and is still passed on and counted.
        const ssize_t nLen = recv(m_nSocket, s_buffer, sizeof(s_buffer), MSG_TRUNC);
        if (nLen < 0) break;  // EAGAIN: nothing more waits
        OnDatagram(s_buffer, static_cast<int>(nLen < RECV_BUFFER ? nLen : RECV_BUFFER));
    }
}

void CPhoneCall::OnDatagram(const uint8_t* pData, int nLen)
{
    ++m_counts.nDatagrams;
    m_counts.nBytes += nLen;
    RtpInfo rtp;
    if (CRtpHeader::Parse(pData, nLen, &rtp) != 0) {
        ++m_counts.nNotRtp;
        return;
    }
    if (m_bHaveSeq && rtp.nSeq != m_nNextSeq) {
        ++m_counts.nGaps;
        // The cast keeps the difference modulo 65536, so a wrap needs no special case: expecting
        // 65535 and getting 1 is a jump of 2. Expecting 10 and getting 13 adds 3 to nLost; getting
        // 9 gives 0xFFFF, which counts as a gap only.
        const uint16_t nJump = static_cast<uint16_t>(rtp.nSeq - m_nNextSeq);
        if (nJump < 0x8000) m_counts.nLost += nJump;  // a jump back is a reorder, not a loss
    }
    m_bHaveSeq = true;
    m_nNextSeq = static_cast<uint16_t>(rtp.nSeq + 1);
    // Comes before the file handling, whose early returns would otherwise keep a datagram from
    // being played. The whole datagram goes out, RTP header included.
    if (m_pPlayout != nullptr && rtp.nPayloadType == m_nPlayPayloadType)
        m_pPlayout->Push(m_info.nCallId, pData, nLen);

    if (m_nFilePayloadType < 0) OpenFile(rtp.nPayloadType);
    const uint8_t* pPayload = pData + rtp.nPayloadOffset;
    if (m_wav.IsOpen()) {
        // A WAV takes either G.711 type, so a call may switch between them midway, while a raw
        // file takes only the type it was opened for. With no file open, neither branch runs and
        // nSkipped stays as it is.
        if (!CG711::IsG711(rtp.nPayloadType)) {
            ++m_counts.nSkipped;
            return;
        }
        // G.711 carries one sample per byte: a payload of 160 bytes becomes 160 samples, 20 ms at
        // 8000 Hz.
        m_pcm.resize(static_cast<size_t>(rtp.nPayloadLen));
        CG711::Decode(rtp.nPayloadType, pPayload, m_pcm.data(), rtp.nPayloadLen);
        if (m_wav.Write(m_pcm.data(), rtp.nPayloadLen) == 0) {
            m_counts.nSamples += static_cast<uint64_t>(rtp.nPayloadLen);
        }
    } else if (m_pRaw != nullptr) {
        if (rtp.nPayloadType != m_nFilePayloadType) {
            ++m_counts.nSkipped;
            return;
        }
        m_counts.nRawBytes +=
            std::fwrite(pPayload, 1, static_cast<size_t>(rtp.nPayloadLen), m_pRaw);
    }
}

void CPhoneCall::OpenFile(int nPayloadType)
{
    // Stored before the early return, so OnDatagram calls this once per call even when no file is
    // wanted or opening fails. Serial 3 and call id 12 in directory "." give "./call3-12.wav" or
    // "./call3-12.raw".
    m_nFilePayloadType = nPayloadType;
    if (m_strOutDir.empty() || m_bFileFailed) return;
    const bool bWav = CG711::IsG711(nPayloadType);
    const std::string strPath = m_strOutDir + "/call" + std::to_string(m_nSerial) + "-" +
                                std::to_string(m_info.nCallId) + (bWav ? ".wav" : ".raw");
    if (bWav) {
        if (m_wav.Open(strPath, 8000, 1) != 0) m_bFileFailed = true;
    } else {
        m_pRaw = std::fopen(strPath.c_str(), "wb");
        if (m_pRaw == nullptr) m_bFileFailed = true;
    }
    if (!m_bFileFailed) m_strFile = strPath;
}

void CPhoneCall::SetPlayout(CPlayout* pPlayout, int nPayloadType)
{
    m_pPlayout = pPlayout;
    m_nPlayPayloadType = nPayloadType;
}

void CPhoneCall::Finish()
{
    // Each handle is released only if still held, and the socket and raw file are then reset,
    // which is what lets the destructor run this again after an explicit call.
    if (m_nSocket >= 0) {
        close(m_nSocket);
        m_nSocket = -1;
    }
    if (m_wav.IsOpen()) m_wav.Close();
    if (m_pRaw != nullptr) {
        std::fclose(m_pRaw);
        m_pRaw = nullptr;
    }
}

std::string CPhoneCall::Summary() const
{
    char szLine[512];
    int n = std::snprintf(szLine, sizeof(szLine),
                          "%ld datagrams, %ld bytes, %ld sequence gaps (%ld lost)",
                          m_counts.nDatagrams, m_counts.nBytes, m_counts.nGaps, m_counts.nLost);
    // snprintf returns the length it wanted to write, not what fitted, so n must be checked
    // against the buffer before it serves as an offset.
    if (m_counts.nNotRtp > 0 && n > 0 && n < static_cast<int>(sizeof(szLine))) {
        n += std::snprintf(szLine + n, sizeof(szLine) - n, ", %ld not RTP", m_counts.nNotRtp);
    }
    if (m_counts.nSkipped > 0 && n > 0 && n < static_cast<int>(sizeof(szLine))) {
        n += std::snprintf(szLine + n, sizeof(szLine) - n, ", %ld of another payload type",
                           m_counts.nSkipped);
    }
    std::string str = szLine;
    // m_strFile is set only when the file was opened, so an empty path means a failed open, no
    // directory, or no RTP datagram yet.
    if (m_strFile.empty()) {
        str += m_bFileFailed ? ", audio file could not be written" : ", no audio file";
    } else if (CG711::IsG711(m_nFilePayloadType)) {
        std::snprintf(szLine, sizeof(szLine), ", %.2f s of audio in %s", m_counts.nSamples / 8000.0,
                      m_strFile.c_str());
        str += szLine;
    } else {
        std::snprintf(szLine, sizeof(szLine), ", %llu payload bytes in %s",
                      static_cast<unsigned long long>(m_counts.nRawBytes), m_strFile.c_str());
        str += szLine;
    }
    return str;
}
