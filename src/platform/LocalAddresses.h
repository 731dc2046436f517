// This computer's name and network addresses, as the sale console shows them
// so a till can be pointed at the hub.
#pragma once

#include <string>
#include <vector>

namespace kv {

struct TLocalAddress {
    std::string Interface;  // "eth0"
    std::string Address;    // dotted IPv4, "192.168.1.20"
    bool Up = false;
    bool Loopback = false;
};

// The IPv4 addresses of the network interfaces, in the system's order; empty
// when they cannot be read.
std::vector<TLocalAddress> LocalIpv4Addresses();
// The machine's host name; empty when it cannot be read.
std::string LocalHostName();

}  // namespace kv
