// Test support (internal to the tests): IPC records built and sent by hand to an IPC id's
// socket, bypassing libipc, so that a test can send what no well-behaved peer would.
#ifndef TOLVANE_TESTS_RAWIPC_H
#define TOLVANE_TESTS_RAWIPC_H

#include <cstdint>
#include <string>
#include <vector>

// The bytes of a record: header (with nLenField, or the true length when nLenField < -1000)
// and data.
std::vector<uint8_t> MakeRecord(int nId, int nFrom, int nParam1, int nParam2,
                                const std::vector<uint8_t>& data = {}, int nLenField = -1001);
// Sends bytes as one datagram to "<strIpcDir>/<nDest>.sock" from a fresh unbound socket whose
// send buffer holds the largest record. true when the whole datagram was sent.
bool SendRaw(const std::string& strIpcDir, int nDest, const std::vector<uint8_t>& bytes);

#endif
