// Internal: IPv4 addresses as the layers hand them to each other, dotted-quad text in buffers
// of kAddrTextSize bytes (the listen nodes' fields, the call record's and the status record's),
// and the conversions of that text that the model, the transport and the paging handlers
// share: the lenient one of the socket records (the relay destination the model keeps, every
// socket the transport binds, joins or sends from a text) and the strict one of the texts that
// are checked (source filters, control groups). No lock, no log line, no state: safe from any
// thread.
#ifndef TOLVANE_BASE_ADDRTEXT_H
#define TOLVANE_BASE_ADDRTEXT_H

#include <netinet/in.h>
#include <stdint.h>

// Bytes of every buffer that holds an address text, its NUL included.
constexpr int32_t kAddrTextSize = 32;

// The address that the text in pAddr's buffer names, in network order, read as inet_addr reads
// it (a dotted quad, or one of the shorter forms inet_addr also takes). At most nAddrSize bytes
// of the buffer are read: it need not hold a NUL. INADDR_NONE (255.255.255.255) for a text that
// is not an address, and for a buffer without a NUL within nAddrSize bytes.
// REQUIRES: pAddr not NULL, nAddrSize > 0.
in_addr_t AddrTextToNet(const char* pAddr, int32_t nAddrSize);

// 0 with the address (network order) in *pnAddr when pText is a dotted quad and nothing else:
// four decimal numbers 0 to 255 (inet_pton's reading, none of inet_addr's shorter forms). -1
// for any other text and for a NULL one; *pnAddr is then left as it is.
// REQUIRES: pnAddr not NULL.
int32_t ParseDottedQuad(const char* pText, uint32_t* pnAddr);

// Writes the family AF_INET, the low 16 bits of nPort in network order and nAddr (network
// order) into *pSockAddr. The 8 padding bytes are left as they are: the caller clears the record.
// REQUIRES: pSockAddr not NULL.
void FillSockAddrIn(in_addr_t nAddr, int32_t nPort, struct sockaddr_in* pSockAddr);

#endif
