// Internal: the protocol id a listen node carries and the transport's adapter lookup takes.
#ifndef TOLVANE_BASE_PROTOCOL_H
#define TOLVANE_BASE_PROTOCOL_H

// The protocol of a listen node; the only one there is, served by CAdapterMuticast.
#define PROTOCOL_MULTICAST 0

#endif
