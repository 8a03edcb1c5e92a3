// One DNS exchange over TCP, for answers too long for a datagram: the query
// and the reply each travel behind a 2-byte length in network order (RFC
// 1035 section 4.2.2, RFC 7766).
#pragma once

#include <netinet/in.h>

#include <vector>

namespace dns_tcp {

// Sends query to server and reads one reply into reply. Every step (the
// connection, the sending, the reading) fits in timeout_ms milliseconds in
// all (-1 without limit, 0 only polls). Returns the reply's byte count, or
// 0 when the server refused, went silent, closed early or announced a
// length that is no DNS message.
int Exchange(const sockaddr_in& server, const unsigned char* query, int query_len, std::vector<unsigned char>& reply,
             int timeout_ms);

}  // namespace dns_tcp
