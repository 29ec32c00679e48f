// interop_control: sends control datagrams as a paging sender does, from a chosen source
// address to a control group, each datagram given as its bytes in hex.
//
//   interop_control SOURCE GROUP PORT HEX...
//
// One datagram per HEX argument (two hex digits a byte, no separators), in order, TTL 1 and
// looped back, so that receivers in this network namespace get them. Exit status 0 when every
// datagram was sent whole, 1 when one was not, 2 for bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ParseHex(const char* pText, std::vector<unsigned char>* pBytes)
{
    const size_t nLen = std::strlen(pText);
    if (nLen == 0 || nLen % 2 != 0) return false;
    for (size_t i = 0; i < nLen; i += 2) {
        char szByte[3] = {pText[i], pText[i + 1], '\0'};
        char* pEnd = nullptr;
        const long n = std::strtol(szByte, &pEnd, 16);
        if (*pEnd != '\0') return false;
        pBytes->push_back(static_cast<unsigned char>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: interop_control SOURCE GROUP PORT HEX...\n");
        return 2;
    }
    struct sockaddr_in stSource = {}, stDest = {};
    stSource.sin_family = stDest.sin_family = AF_INET;
    const int nPort = std::atoi(argv[3]);
    if (inet_pton(AF_INET, argv[1], &stSource.sin_addr) != 1 ||
        inet_pton(AF_INET, argv[2], &stDest.sin_addr) != 1 || nPort <= 0 || nPort > 65535) {
        std::fprintf(stderr, "interop_control: bad source, group or port\n");
        return 2;
    }
    stDest.sin_port = htons(static_cast<uint16_t>(nPort));
    const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    const unsigned char nTtl = 1, nLoop = 1;
    if (nFd < 0 ||
        bind(nFd, reinterpret_cast<struct sockaddr*>(&stSource), sizeof(stSource)) != 0 ||
        setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_TTL, &nTtl, sizeof(nTtl)) != 0 ||
        setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_LOOP, &nLoop, sizeof(nLoop)) != 0 ||
        setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_IF, &stSource.sin_addr,
                   sizeof(stSource.sin_addr)) != 0) {
        std::perror("interop_control: socket");
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        std::vector<unsigned char> vBytes;
        if (!ParseHex(argv[i], &vBytes)) {
            std::fprintf(stderr, "interop_control: not hex bytes: %s\n", argv[i]);
            close(nFd);
            return 2;
        }
        const ssize_t nSent = sendto(nFd, vBytes.data(), vBytes.size(), 0,
                                     reinterpret_cast<struct sockaddr*>(&stDest), sizeof(stDest));
        if (nSent != static_cast<ssize_t>(vBytes.size())) {
            std::perror("interop_control: sendto");
            close(nFd);
            return 1;
        }
    }
    close(nFd);
    return 0;
}
