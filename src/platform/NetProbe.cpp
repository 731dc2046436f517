/*
 * Answers two independent network questions by asking the system directly: a trial bind for a port
 * and a resolver lookup for a host name.
 */
#include "platform/NetProbe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/UniqueFd.h"

namespace kv {

bool TcpPortBindable(int port) {
    // Port 0 would let the system pick a port, and 65537 would wrap to 1 in the cast below.
    if (port <= 0 || port > 65535) return false;
    TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // The descriptor closes on return, so the answer holds for this moment only and reserves
    // nothing.
    return ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::string ResolveHostIPv4(const std::string& host) {
    if (host.empty()) return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return "";
    std::string out;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) {
            out = buf;
            break;
        }
    }
    ::freeaddrinfo(list);
    return out;
}

}  // namespace kv
