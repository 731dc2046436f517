/*
 * Maps a lower-cased request path to its handler and body limit. Find and MaxBody both go through
 * FindRow, so for one path they settle on the same row. Pointers from Find aim into the table and
 * may dangle after a later AddPrefix.
 */
#include "host/RouteTable.h"

#include <stdexcept>

namespace kv {

void TRouteTable::Add(const std::string& path, THttpHandler handler, std::uint64_t maxBody) {
    if (!FExact.emplace(ToLowerAscii(path), TRow{std::move(handler), maxBody}).second)
        throw std::logic_error("Ruta dubla: " + path);
}

void TRouteTable::AddPrefix(const std::string& prefix, THttpHandler handler,
                            std::uint64_t maxBody) {
    FPrefix.emplace_back(ToLowerAscii(prefix), TRow{std::move(handler), maxBody});
}

const TRouteTable::TRow* TRouteTable::FindRow(const std::string& pathLower) const {
    if (auto it = FExact.find(pathLower); it != FExact.end()) return &it->second;
    // The first matching prefix wins, so an earlier "/a/" hides a later "/a/b/".
    for (const auto& [prefix, row] : FPrefix)
        if (pathLower.compare(0, prefix.size(), prefix) == 0) return &row;
    return nullptr;
}

const THttpHandler* TRouteTable::Find(const std::string& pathLower) const {
    const TRow* row = FindRow(pathLower);
    return row ? &row->Handler : nullptr;
}

std::uint64_t TRouteTable::MaxBody(const std::string& pathLower) const {
    const TRow* row = FindRow(pathLower);
    return row ? row->MaxBody : kJsonBodyLimit;
}

// The largest unit that divides evenly is used: 65536 gives "64 KiB", 1536 gives "1536 octeti".
std::string BodyLimitText(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " octeti";
}

}  // namespace kv
