// Small network look-ups of the desktop window: whether a TCP port can be
// bound here and the IPv4 address a host name resolves to.
#pragma once

#include <string>

namespace kv {

// A TCP socket could be bound to every interface on the port just now (it is
// closed again at once). False also when the socket cannot be made.
bool TcpPortBindable(int port);
// The first IPv4 address of the host in dotted form; empty when none.
std::string ResolveHostIPv4(const std::string& host);

}  // namespace kv
