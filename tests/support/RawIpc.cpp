// Test support: see RawIpc.h.
#include "RawIpc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tolvane/tolvane.h"

std::vector<uint8_t> MakeRecord(int nId, int nFrom, int nParam1, int nParam2,
                                const std::vector<uint8_t>& data, std::optional<int> nLenField)
{
    // With 3 data bytes and no nLenField the length field is IPC_MSG_HEADER_SIZE + 3; a given
    // nLenField replaces only that field, and the returned vector keeps its real size.
    const IPC_MSG head = {
        nLenField.value_or(static_cast<int32_t>(IPC_MSG_HEADER_SIZE + data.size())), nId, nFrom,
        nParam1, nParam2};
    std::vector<uint8_t> bytes(IPC_MSG_HEADER_SIZE + data.size());
    std::memcpy(bytes.data(), &head, IPC_MSG_HEADER_SIZE);
    // The data() of an empty vector may be null, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(bytes.data() + IPC_MSG_HEADER_SIZE, data.data(), data.size());
    return bytes;
}

bool SendRaw(const std::string& strIpcDir, int nDest, const std::vector<uint8_t>& bytes)
{
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    const std::string strPath = strIpcDir + "/" + std::to_string(nDest) + ".sock";
    // Equal is refused too, to keep a terminating NUL from the memset: where sun_path has 108
    // bytes, 107 characters are the most that fit.
    if (strPath.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, strPath.c_str(), strPath.size());
    const int nFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nFd < 0) return false;
    const int nBuf = 1 << 20;
    // The kernel may cap the size and the result is not checked; a record too large for the buffer
    // makes sendto fail, and the function returns false.
    setsockopt(nFd, SOL_SOCKET, SO_SNDBUF, &nBuf, sizeof(nBuf));
    const ssize_t nSent = sendto(nFd, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    close(nFd);
    return nSent == static_cast<ssize_t>(bytes.size());
}
