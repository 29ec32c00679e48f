/*
 * Packs datagrams into length-prefixed records and unpacks them again. CaptureWrite lays out a
 * 12-byte header and appends the payload; CaptureReadAll walks the file from the start, using each
 * length to find the next header. Both must agree on the header offsets 0, 4, 8 and 10, and ports
 * change byte order on the way in and out while addresses do not.
 */
#include "CaptureFile.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

namespace {

constexpr size_t kHeaderSize = 12;
// A UDP datagram carries at most 65507 bytes; anything longer is a corrupt file.
constexpr uint32_t kMaxDatagram = 65535;

struct FileCloser {
    void operator()(std::FILE* p) const { std::fclose(p); }
};

}  // namespace

std::string CaptureRecord::SrcText() const
{
    struct in_addr addr;
    addr.s_addr = nSrcAddr;
    char szText[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr, szText, sizeof(szText));
    return std::string(szText) + ":" + std::to_string(nSrcPort);
}

int CaptureWrite(std::FILE* pFile, const CaptureRecord& rec)
{
    unsigned char header[kHeaderSize];
    uint32_t nLen = static_cast<uint32_t>(rec.vBytes.size());
    // Shifting fixes the byte order whatever the host: 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(nLen >> (8 * i));
    std::memcpy(header + 4, &rec.nSrcAddr, 4);
    uint16_t nSrcPort = htons(rec.nSrcPort);
    uint16_t nDstPort = htons(rec.nDstPort);
    std::memcpy(header + 8, &nSrcPort, 2);
    std::memcpy(header + 10, &nDstPort, 2);
    if (std::fwrite(header, 1, kHeaderSize, pFile) != kHeaderSize) return -1;
    if (nLen > 0 && std::fwrite(rec.vBytes.data(), 1, nLen, pFile) != nLen) return -1;
    return std::fflush(pFile) == 0 ? 0 : -1;
}

int CaptureReadAll(const std::string& path, std::vector<CaptureRecord>& vOut, std::string& sError)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        sError = "cannot open " + path;
        return -1;
    }
    // Cleared only once the file is open; a later failure leaves the records read so far in vOut.
    vOut.clear();
    unsigned char header[kHeaderSize];
    for (;;) {
        size_t nGot = std::fread(header, 1, kHeaderSize, file.get());
        // Nothing left at a record boundary counts as the normal end; 1 to 11 bytes mean a cut
        // header.
        if (nGot == 0) return 0;
        if (nGot != kHeaderSize) {
            sError = path + ": truncated record header after " + std::to_string(vOut.size()) +
                     " records";
            return -1;
        }
        uint32_t nLen = 0;
        for (int i = 0; i < 4; ++i) nLen |= static_cast<uint32_t>(header[i]) << (8 * i);
        // Checked before the resize below, so that a corrupt length cannot ask for up to 4 GB.
        if (nLen > kMaxDatagram) {
            sError = path + ": record " + std::to_string(vOut.size()) + " claims " +
                     std::to_string(nLen) + " bytes";
            return -1;
        }
        CaptureRecord rec;
        std::memcpy(&rec.nSrcAddr, header + 4, 4);
        uint16_t nPort = 0;
        std::memcpy(&nPort, header + 8, 2);
        rec.nSrcPort = ntohs(nPort);
        std::memcpy(&nPort, header + 10, 2);
        rec.nDstPort = ntohs(nPort);
        rec.vBytes.resize(nLen);
        if (nLen > 0 && std::fread(rec.vBytes.data(), 1, nLen, file.get()) != nLen) {
            sError = path + ": truncated record " + std::to_string(vOut.size());
            return -1;
        }
        vOut.push_back(std::move(rec));
    }
}
