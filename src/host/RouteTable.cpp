#include "host/RouteTable.h"

#include <stdexcept>

namespace kv {

void TRouteTable::Add(const std::string& path, THttpHandler handler) {
    if (!FExact.emplace(ToLowerAscii(path), std::move(handler)).second)
        throw std::logic_error("Ruta dubla: " + path);
}

void TRouteTable::AddPrefix(const std::string& prefix, THttpHandler handler) {
    FPrefix.emplace_back(ToLowerAscii(prefix), std::move(handler));
}

const THttpHandler* TRouteTable::Find(const std::string& pathLower) const {
    if (auto it = FExact.find(pathLower); it != FExact.end()) return &it->second;
    for (const auto& [prefix, handler] : FPrefix)
        if (pathLower.compare(0, prefix.size(), prefix) == 0) return &handler;
    return nullptr;
}

}  // namespace kv
