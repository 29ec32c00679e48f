// Internal to the interop tests: the file format in which interop_capture stores the datagrams
// it receives and interop_compare reads them back.
//
// A capture file is a sequence of records, each a 12-byte header followed by the datagram's
// bytes exactly as received:
//   uint32 length of the datagram (little-endian)
//   4 bytes sender IPv4 address (network order)
//   uint16 sender port (network order)
//   uint16 local port the datagram arrived on (network order)
// Records are written whole and flushed one at a time, so a capture cut short by a signal still
// ends on a record boundary.
#ifndef TOLVANE_TESTS_INTEROP_CAPTUREFILE_H
#define TOLVANE_TESTS_INTEROP_CAPTUREFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CaptureRecord {
    uint32_t nSrcAddr = 0;  // network order
    uint16_t nSrcPort = 0;  // host order
    uint16_t nDstPort = 0;  // host order
    std::vector<unsigned char> vBytes;

    std::string SrcText() const;
};

// Appends one record to an open file and flushes it. Returns 0, or -1 when the write failed.
int CaptureWrite(std::FILE* pFile, const CaptureRecord& rec);

// Reads every record of a file into vOut. Returns 0, or -1 with a reason in sError when the file
// cannot be opened or ends inside a record.
int CaptureReadAll(const std::string& path, std::vector<CaptureRecord>& vOut, std::string& sError);

#endif
