// Test support (internal to the tests): IPC records built and sent by hand to an IPC id's
// socket, bypassing libipc, so that a test can send what no well-behaved peer would.
#ifndef TOLVANE_TESTS_RAWIPC_H
#define TOLVANE_TESTS_RAWIPC_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bytes of a record: header and data. The header's length field is nLenField when given
// (any value, to build records that lie about their length), else the record's true length.
std::vector<uint8_t> MakeRecord(int nId, int nFrom, int nParam1, int nParam2,
                                const std::vector<uint8_t>& data = {},
                                std::optional<int> nLenField = std::nullopt);
// Sends bytes as one datagram to "<strIpcDir>/<nDest>.sock" from a fresh unbound socket whose
// send buffer holds the largest record. true when the whole datagram was sent.
bool SendRaw(const std::string& strIpcDir, int nDest, const std::vector<uint8_t>& bytes);

#endif
