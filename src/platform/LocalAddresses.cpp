/*
 * Reads the machine's IPv4 addresses and host name from the system, turning failures into empty
 * results.
 */
#include "platform/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>

namespace kv {

std::vector<TLocalAddress> LocalIpv4Addresses() {
    std::vector<TLocalAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface may have no address at all; one with two IPv4 addresses gives two entries.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN] = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
        if (!::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
        TLocalAddress a;
        a.Interface = it->ifa_name ? it->ifa_name : "";
        a.Address = buf;
        a.Up = (it->ifa_flags & IFF_UP) != 0;
        a.Loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(std::move(a));
    }
    return out;
}

std::string LocalHostName() {
    // The last byte is kept out of the call and stays zero, so even a cut-off name is terminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace kv
