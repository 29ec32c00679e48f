// Internal: IPv4 addresses as the layers hand them to each other: dotted-quad text in buffers
// of kAddrTextSize bytes (the listen nodes' fields, the call record's and the status record's).
#ifndef TOLVANE_BASE_ADDRTEXT_H
#define TOLVANE_BASE_ADDRTEXT_H

#include <stdint.h>

// Bytes of every buffer that holds an address text, its NUL included.
constexpr int32_t kAddrTextSize = 32;

#endif
