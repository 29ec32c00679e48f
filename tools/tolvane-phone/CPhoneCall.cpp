/*
 * Takes one call's audio from its loopback socket to a file and, when a playout is set, to that as
 * well. OpenAudio binds the socket, ExpectRelay opens the source filter, and Drain passes what
 * IsFromRelay admits to OnDatagram, which parses the RTP header, updates the counts, feeds the
 * playout and writes the payload. The first RTP datagram decides the file format in OpenFile, and
 * MayRecord is asked before bytes are written. SetPlayout and SetRecordLimits only store their
 * arguments, so they act on later datagrams. Finish leaves the counts and the file name in place
 * for Summary.
 */
#include "CPhoneCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "CG711.h"
#include "CPlayout.h"
#include "CRecordBudget.h"
#include "CRtpHeader.h"

namespace {

// Datagrams taken per Drain, so that one busy call cannot starve the others and stdin.
const int DRAIN_BATCH = 64;
// Room for the largest UDP payload; MSG_TRUNC still counts a longer datagram whole.
const int RECV_BUFFER = 65536;

// The size of a WAV file's header.
const uint64_t WAV_HEADER = 44;

// Monotonic, so that setting the system clock cannot stretch or shorten the time bound of a raw
// recording.
double Now()
{
    struct timespec stTime;
    clock_gettime(CLOCK_MONOTONIC, &stTime);
    return stTime.tv_sec + stTime.tv_nsec / 1e9;
}

}  // namespace

CPhoneCall::CPhoneCall(int nSerial, const CallRecordInfo& stInfo, const std::string& strOutDir)
    : m_nSerial(nSerial), m_stInfo(stInfo), m_strOutDir(strOutDir)
{
}

CPhoneCall::~CPhoneCall()
{
    Finish();
}

int CPhoneCall::OpenAudio(std::string* pError)
{
    struct in_addr stAddr;
    if (inet_pton(AF_INET, m_stInfo.strTransAddr.c_str(), &stAddr) != 1 ||
        (ntohl(stAddr.s_addr) >> 24) != 127) {
        if (pError != nullptr)
            *pError = "loopback address \"" + m_stInfo.strTransAddr + "\" is not in 127.0.0.0/8";
        return -1;
    }
    // Checked before the cast to uint16_t below, which would turn 65736 into port 200.
    if (m_stInfo.nTransPort <= 0 || m_stInfo.nTransPort > 65535) {
        if (pError != nullptr)
            *pError = "no loopback port (" + std::to_string(m_stInfo.nTransPort) + ")";
        return -1;
    }
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        if (pError != nullptr) *pError = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    struct sockaddr_in stLocal;
    std::memset(&stLocal, 0, sizeof(stLocal));
    stLocal.sin_family = AF_INET;
    stLocal.sin_addr = stAddr;
    stLocal.sin_port = htons(static_cast<uint16_t>(m_stInfo.nTransPort));
    if (bind(nSocket, reinterpret_cast<struct sockaddr*>(&stLocal), sizeof(stLocal)) != 0) {
        // errno goes into the message before close, which may change it.
        if (pError != nullptr) {
            *pError = "bind " + m_stInfo.strTransAddr + ":" + std::to_string(m_stInfo.nTransPort) +
                      ": " + std::strerror(errno);
            if (errno == EACCES) *pError += " (ports below 1024 need root or CAP_NET_BIND_SERVICE)";
        }
        close(nSocket);
        return -1;
    }
    // Stored only once bound: after a failure m_nSocket stays -1, and Drain returns at once.
    m_nSocket = nSocket;
    return 0;
}

void CPhoneCall::ExpectRelay()
{
    if (m_bRelayExpected) return;
    // The library relays nothing before the read: whatever waits came from someone else.
    Drain();
    // Set after the Drain: while it is false IsFromRelay refuses every source, so a datagram read
    // there cannot fix the relay's address.
    m_bRelayExpected = true;
}

bool CPhoneCall::IsFromRelay(const struct sockaddr_in& stFrom)
{
    if (!m_bRelayExpected || stFrom.sin_family != AF_INET) return false;
    if (!m_bRelayKnown) {
        // The relay sends from the loopback interface; nothing from elsewhere reaches a socket
        // bound to 127.0.0.0/8 anyway, but a source outside it is not the relay's.
        if ((ntohl(stFrom.sin_addr.s_addr) >> 24) != 127) return false;
        // Address and port stay in network byte order, since they are only compared for equality.
        m_bRelayKnown = true;
        m_nRelayAddr = stFrom.sin_addr.s_addr;
        m_nRelayPort = stFrom.sin_port;
        return true;
    }
    return stFrom.sin_addr.s_addr == m_nRelayAddr && stFrom.sin_port == m_nRelayPort;
}

void CPhoneCall::Drain()
{
    if (m_nSocket < 0) return;
    // Shared by all calls drained on this thread and overwritten by the next recvfrom; static
    // keeps the 64 KiB off the stack.
    static thread_local uint8_t s_buffer[RECV_BUFFER];
    for (int i = 0; i < DRAIN_BATCH; ++i) {
        struct sockaddr_in stFrom;
        socklen_t nFromLen = sizeof(stFrom);
        std::memset(&stFrom, 0, sizeof(stFrom));
        const ssize_t nLen = recvfrom(m_nSocket, s_buffer, sizeof(s_buffer), MSG_TRUNC,
                                      reinterpret_cast<struct sockaddr*>(&stFrom), &nFromLen);
        // Only a negative result ends the batch: a UDP datagram may be empty, and 0 is then its
        // length.
        if (nLen < 0) break;  // EAGAIN: nothing more waits
        if (!IsFromRelay(stFrom)) {
            ++m_stCounts.nForeign;
            continue;
        }
        OnDatagram(s_buffer, static_cast<int>(nLen < RECV_BUFFER ? nLen : RECV_BUFFER));
    }
}

void CPhoneCall::SetRecordLimits(double dMaxSeconds, uint64_t nMaxBytes, CRecordBudget* pBudget)
{
    m_dMaxSeconds = dMaxSeconds;
    m_nMaxBytes = nMaxBytes;
    m_pBudget = pBudget;
}

// A true answer has already counted nBytes, so ask once per write, just before it. The shared
// budget is asked last, so bytes that the call's own bounds refuse never reach it.
bool CPhoneCall::MayRecord(uint64_t nBytes)
{
    // The first refusal is final even if a smaller datagram would still fit, so the file ends at
    // one point instead of going on with holes.
    if (!m_strStopped.empty()) return false;
    char szWhy[96];
    szWhy[0] = '\0';
    // Reaching a bound exactly is allowed: with a bound of 1000 and 684 bytes counted, 316 more
    // fit and 320 do not.
    if (m_nMaxBytes != 0 && m_nFileBytes + nBytes > m_nMaxBytes) {
        std::snprintf(szWhy, sizeof(szWhy), "the call's bound of %llu bytes",
                      static_cast<unsigned long long>(m_nMaxBytes));
    } else if (m_dMaxSeconds > 0 && m_nFilePayloadType >= 0 &&
               (CG711::IsG711(m_nFilePayloadType)
                    ? (m_stCounts.nSamples + nBytes / 2) / 8000.0 > m_dMaxSeconds
                    : Now() - m_dFileOpened > m_dMaxSeconds)) {
        // G.711 length is counted in samples: 320 bytes of 16-bit PCM are 160 samples, 20 ms at
        // 8000 Hz. For other payload types the payload size does not tell the length, so the time
        // since OpenFile is used.
        std::snprintf(szWhy, sizeof(szWhy), "the call's bound of %g s", m_dMaxSeconds);
    } else if (m_pBudget != nullptr && !m_pBudget->Take(nBytes)) {
        std::snprintf(szWhy, sizeof(szWhy), "the folder's bound of %llu bytes",
                      static_cast<unsigned long long>(m_pBudget->GetLimit()));
    }
    if (szWhy[0] == '\0') {
        m_nFileBytes += nBytes;
        return true;
    }
    m_strStopped = szWhy;
    return false;
}

void CPhoneCall::OnDatagram(const uint8_t* pData, int nLen)
{
    ++m_stCounts.nDatagrams;
    m_stCounts.nBytes += nLen;
    RtpInfo stRtp;
    if (CRtpHeader::Parse(pData, nLen, &stRtp) != 0) {
        ++m_stCounts.nNotRtp;
        return;
    }
    // The uint16_t arithmetic wraps as the sequence does, so 0 after 65535 is no gap. When 100 is
    // expected, 103 gives a jump of 3 and three lost; 98 gives 65534, which counts as a gap
    // without loss.
    if (m_bHaveSeq && stRtp.nSeq != m_nNextSeq) {
        ++m_stCounts.nGaps;
        const uint16_t nJump = static_cast<uint16_t>(stRtp.nSeq - m_nNextSeq);
        if (nJump < 0x8000) m_stCounts.nLost += nJump;  // a jump back is a reorder, not a loss
    }
    m_bHaveSeq = true;
    m_nNextSeq = static_cast<uint16_t>(stRtp.nSeq + 1);
    // Comes before every file check, so a call still plays when its recording has stopped, failed
    // or was never wanted.
    if (m_pPlayout != nullptr && stRtp.nPayloadType == m_nPlayPayloadType)
        m_pPlayout->Push(m_stInfo.nCallId, pData, nLen);

    // Happens once per call: OpenFile sets m_nFilePayloadType first, so a failed open is not tried
    // again at the next datagram.
    if (m_nFilePayloadType < 0) OpenFile(stRtp.nPayloadType);
    const uint8_t* pPayload = pData + stRtp.nPayloadOffset;
    // A datagram with no payload (a bare 12-byte header) has nothing to write.
    if (stRtp.nPayloadLen <= 0) return;
    if (m_oWav.IsOpen()) {
        // Both G.711 types decode to the same PCM, so a switch between them goes on in one file.
        if (!CG711::IsG711(stRtp.nPayloadType)) {
            ++m_stCounts.nSkipped;
            return;
        }
        // One G.711 byte becomes one 16-bit sample: 160 payload bytes are charged as 320.
        if (!MayRecord(static_cast<uint64_t>(stRtp.nPayloadLen) * 2)) {
            ++m_stCounts.nUnrecorded;
            return;
        }
        m_vPcm.resize(static_cast<size_t>(stRtp.nPayloadLen));
        CG711::Decode(stRtp.nPayloadType, pPayload, m_vPcm.data(), stRtp.nPayloadLen);
        // nSamples grows only on a successful write; MayRecord measures the call's length by it.
        if (m_oWav.Write(m_vPcm.data(), stRtp.nPayloadLen) == 0) {
            m_stCounts.nSamples += static_cast<uint64_t>(stRtp.nPayloadLen);
        }
    } else if (m_pRaw != nullptr) {
        if (stRtp.nPayloadType != m_nFilePayloadType) {
            ++m_stCounts.nSkipped;
            return;
        }
        if (!MayRecord(static_cast<uint64_t>(stRtp.nPayloadLen))) {
            ++m_stCounts.nUnrecorded;
            return;
        }
        m_stCounts.nRawBytes +=
            std::fwrite(pPayload, 1, static_cast<size_t>(stRtp.nPayloadLen), m_pRaw);
    }
}

void CPhoneCall::OpenFile(int nPayloadType)
{
    m_nFilePayloadType = nPayloadType;
    if (m_strOutDir.empty() || m_bFileFailed) return;
    const bool bWav = CG711::IsG711(nPayloadType);
    // The WAV header counts against the bounds like the audio; without room for it no file is
    // made at all.
    m_dFileOpened = Now();
    if (bWav && !MayRecord(WAV_HEADER)) return;
    // The serial keeps the names apart when a call id returns within a run: serial 3 with id 7
    // gives call3-7.wav.
    const std::string strPath = m_strOutDir + "/call" + std::to_string(m_nSerial) + "-" +
                                std::to_string(m_stInfo.nCallId) + (bWav ? ".wav" : ".raw");
    if (bWav) {
        if (m_oWav.Open(strPath, 8000, 1) != 0) m_bFileFailed = true;
    } else {
        m_pRaw = std::fopen(strPath.c_str(), "wb");
        if (m_pRaw == nullptr) m_bFileFailed = true;
    }
    // Set only on success, because Summary reads an empty m_strFile as no file.
    if (!m_bFileFailed) m_strFile = strPath;
}

void CPhoneCall::SetPlayout(CPlayout* pPlayout, int nPayloadType)
{
    m_pPlayout = pPlayout;
    m_nPlayPayloadType = nPayloadType;
}

// Handles are reset once closed, so the destructor can call this again after an explicit Finish.
void CPhoneCall::Finish()
{
    if (m_nSocket >= 0) {
        close(m_nSocket);
        m_nSocket = -1;
    }
    if (m_oWav.IsOpen()) m_oWav.Close();
    if (m_pRaw != nullptr) {
        std::fclose(m_pRaw);
        m_pRaw = nullptr;
    }
}

std::string CPhoneCall::Summary() const
{
    char szLine[512];
    int n = std::snprintf(
        szLine, sizeof(szLine), "%ld datagrams, %ld bytes, %ld sequence gaps (%ld lost)",
        m_stCounts.nDatagrams, m_stCounts.nBytes, m_stCounts.nGaps, m_stCounts.nLost);
    // snprintf returns the length it wanted, not what it wrote, so n may pass the buffer's end;
    // sizeof(szLine) - n would then wrap to a huge size.
    if (m_stCounts.nNotRtp > 0 && n > 0 && n < static_cast<int>(sizeof(szLine))) {
        n += std::snprintf(szLine + n, sizeof(szLine) - n, ", %ld not RTP", m_stCounts.nNotRtp);
    }
    if (m_stCounts.nSkipped > 0 && n > 0 && n < static_cast<int>(sizeof(szLine))) {
        n += std::snprintf(szLine + n, sizeof(szLine) - n, ", %ld of another payload type",
                           m_stCounts.nSkipped);
    }
    if (m_stCounts.nForeign > 0 && n > 0 && n < static_cast<int>(sizeof(szLine))) {
        n += std::snprintf(szLine + n, sizeof(szLine) - n, ", %ld not from the relay (dropped)",
                           m_stCounts.nForeign);
    }
    // Copied out now, because szLine is reused below for the file part.
    std::string str = szLine;
    if (!m_strStopped.empty()) {
        str += ", recording stopped at " + m_strStopped + " (" +
               std::to_string(m_stCounts.nUnrecorded) + " datagrams not written)";
    }
    if (m_strFile.empty()) {
        str += m_bFileFailed ? ", audio file could not be written" : ", no audio file";
    } else if (CG711::IsG711(m_nFilePayloadType)) {
        std::snprintf(szLine, sizeof(szLine), ", %.2f s of audio in %s",
                      m_stCounts.nSamples / 8000.0, m_strFile.c_str());
        str += szLine;
    } else {
        std::snprintf(szLine, sizeof(szLine), ", %llu payload bytes in %s",
                      static_cast<unsigned long long>(m_stCounts.nRawBytes), m_strFile.c_str());
        str += szLine;
    }
    return str;
}
