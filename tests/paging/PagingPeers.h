// Test support (internal to tests/paging): the network peers of a paging test, all inside the
// private network namespace: the RTP-looking datagrams it sends here, the sender of multicast
// datagrams with its own source address and the sink on a channel's loopback port from the test
// kit; WaitUntil.h comes with them for the waits.
#ifndef TOLVANE_TESTS_PAGING_PAGINGPEERS_H
#define TOLVANE_TESTS_PAGING_PAGINGPEERS_H

#include "LoopbackSink.h"
#include "McastSender.h"
#include "WaitUntil.h"

// An RTP-looking datagram of nLen bytes (cut to nLen when shorter than the header): version 2
// without padding, extension or contributing sources, payload type nPayload, a 16-bit sequence
// number, then a payload that depends on the sequence so that every datagram of a test is distinct.
Bytes MakeRtp(int nPayload, int nSeq, int nLen);

// UDP sockets of this network namespace (the test's own) bound to nPort.
int BoundTo(int nPort);

#endif
