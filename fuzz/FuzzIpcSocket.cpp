// Fuzz target: the IPC service's receive between processes, over arbitrary datagrams sent to
// an IPC id's Unix socket (the transport of ipc_set_dir), with and without descriptors
// attached. Checks: a datagram is delivered, once and byte for byte, exactly when it is a whole
// record (at least the 20-byte header, at most IPC_MAX_RECORD bytes, its length field equal to
// its size); anything else is dropped; descriptors a peer pushes are never kept.
//
// Input: a flag byte (bit 0: attach a descriptor; bit 1: repeat the bytes past IPC_MAX_RECORD;
// bit 2: write the real size into the length field), then the datagram. After each datagram a
// marker record is sent and awaited, so every check is made once the service has dealt with the
// datagram. The input can be any record, the marker's id and sender included, so only the exact
// bytes of the marker now awaited count as the marker: its data is a token drawn after the
// input's datagram was sent, which therefore cannot hold it.
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ipc_host.h"
#include "tolvane/tolvane.h"

namespace {

const int kReceiverId = 9;
const int kMarkerId = 0x7fff0001;
const int kMarkerFrom = 77;

const size_t kTokenSize = 16;

struct Inbox {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> vRecords;  // everything but the awaited marker
    std::string strMarker;              // the whole marker record now awaited
    bool bMarkerSeen = false;
};
Inbox g_inbox;
int g_nSender = -1;
struct sockaddr_un g_stTo;
int g_nBaseFds = -1;
int g_nSeq = 0;

void Receive(IPC_MSG* pMsg, void* pCtx)
{
    (void)pCtx;
    std::lock_guard<std::mutex> lock(g_inbox.mutex);
    if (pMsg->len < IPC_MSG_HEADER_SIZE || pMsg->len > IPC_MAX_RECORD)
        FuzzFail("delivered length %d", pMsg->len);
    std::string strRecord(reinterpret_cast<const char*>(pMsg), static_cast<size_t>(pMsg->len));
    if (!g_inbox.bMarkerSeen && !g_inbox.strMarker.empty() && strRecord == g_inbox.strMarker) {
        g_inbox.bMarkerSeen = true;
        g_inbox.cond.notify_all();
        return;
    }
    g_inbox.vRecords.push_back(std::move(strRecord));
}

// Sends a marker with a fresh token and waits until the service delivers it. Everything sent to
// the receiver before it has then been dealt with: one socket, one receiving thread, in order.
bool SendMarkerAndWait(int nSeq)
{
    unsigned char aToken[kTokenSize];
    if (getrandom(aToken, sizeof(aToken), 0) != static_cast<ssize_t>(sizeof(aToken)))
        FuzzFail("getrandom failed");
    IPC_MSG head;
    head.len = static_cast<int32_t>(IPC_MSG_HEADER_SIZE + kTokenSize);
    head.id = kMarkerId;
    head.from = kMarkerFrom;
    head.param1 = nSeq;
    head.param2 = 0;
    std::string strMarker(reinterpret_cast<const char*>(&head), IPC_MSG_HEADER_SIZE);
    strMarker.append(reinterpret_cast<const char*>(aToken), sizeof(aToken));
    {
        std::lock_guard<std::mutex> lock(g_inbox.mutex);
        g_inbox.strMarker = strMarker;
        g_inbox.bMarkerSeen = false;
    }
    if (ipc_send_from(kMarkerFrom, kReceiverId, kMarkerId, nSeq, 0, aToken,
                      static_cast<int>(sizeof(aToken))) != 0) {
        FuzzFail("marker not sent");
    }
    std::unique_lock<std::mutex> lock(g_inbox.mutex);
    return g_inbox.cond.wait_for(lock, std::chrono::seconds(5), [] { return g_inbox.bMarkerSeen; });
}

void SendDatagram(const std::string& strData, bool bWithFd)
{
    struct iovec stIov = {const_cast<char*>(strData.data()), strData.size()};
    struct msghdr stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    stMsg.msg_name = &g_stTo;
    stMsg.msg_namelen = sizeof(g_stTo);
    stMsg.msg_iov = &stIov;
    stMsg.msg_iovlen = 1;
    alignas(struct cmsghdr) unsigned char aControl[CMSG_SPACE(sizeof(int))];
    int nFd = -1;
    if (bWithFd) {
        nFd = dup(g_nSender);  // a socket, so that keeping it shows in the count
        stMsg.msg_control = aControl;
        stMsg.msg_controllen = sizeof(aControl);
        struct cmsghdr* pCmsg = CMSG_FIRSTHDR(&stMsg);
        pCmsg->cmsg_level = SOL_SOCKET;
        pCmsg->cmsg_type = SCM_RIGHTS;
        pCmsg->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(pCmsg), &nFd, sizeof(int));
    }
    // An empty datagram is still one; EMSGSIZE for an oversize one is the kernel's refusal.
    sendmsg(g_nSender, &stMsg, 0);
    if (nFd >= 0) close(nFd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    (void)pArgc;
    (void)pArgv;
    FuzzInit("fuzz_ipc_socket", false);
    std::string strDir = FuzzTempDir("fuzz_ipc_socket");
    if (ipc_set_dir(strDir.c_str()) != 0) FuzzFail("ipc_set_dir failed");
    if (ipc_register(kReceiverId, Receive, nullptr) != 0) FuzzFail("ipc_register failed");
    g_nSender = socket(AF_UNIX, SOCK_DGRAM, 0);
    int nBuf = 4 * IPC_MAX_RECORD;
    setsockopt(g_nSender, SOL_SOCKET, SO_SNDBUF, &nBuf, sizeof(nBuf));
    memset(&g_stTo, 0, sizeof(g_stTo));
    g_stTo.sun_family = AF_UNIX;
    snprintf(g_stTo.sun_path, sizeof(g_stTo.sun_path), "%s/%d.sock", strDir.c_str(), kReceiverId);
    // The service opens its send socket at the first send: count descriptors after one.
    if (!SendMarkerAndWait(0)) FuzzFail("the service does not deliver");
    FuzzEndInput();
    g_nBaseFds = FuzzCountSockets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    FuzzReader in(pData, nSize);
    uint8_t nFlags = in.Byte();
    std::string strData = in.Bytes(in.Left());
    if ((nFlags & 2) != 0 && !strData.empty()) {
        while (strData.size() <= IPC_MAX_RECORD) strData += strData;
        strData.resize(IPC_MAX_RECORD + 1 + nFlags % 64);
    }
    if ((nFlags & 4) != 0 && strData.size() >= 4) {
        int32_t nLen = static_cast<int32_t>(strData.size());
        memcpy(&strData[0], &nLen, 4);
    }
    bool bWhole = false;
    if (strData.size() >= IPC_MSG_HEADER_SIZE && strData.size() <= IPC_MAX_RECORD) {
        int32_t nLen;
        memcpy(&nLen, strData.data(), 4);
        bWhole = nLen == static_cast<int32_t>(strData.size());
    }
    SendDatagram(strData, (nFlags & 1) != 0);

    if (!SendMarkerAndWait(++g_nSeq)) FuzzFail("the service stopped delivering");
    std::vector<std::string> vGot;
    {
        std::lock_guard<std::mutex> lock(g_inbox.mutex);
        vGot.swap(g_inbox.vRecords);
    }

    if (bWhole) {
        if (vGot.size() != 1 || vGot[0] != strData) FuzzFail("whole record not delivered as sent");
    } else if (!vGot.empty()) {
        FuzzFail("%zu-byte datagram delivered though it is not a whole record", strData.size());
    }
    int nFds = FuzzCountSockets();
    if (nFds != g_nBaseFds) FuzzFail("%d sockets open, %d at start", nFds, g_nBaseFds);
    FuzzEndInput();
    return 0;
}
