// The dispatcher's route table. Each subsystem adds its own rows from its
// Register...Routes function (called by the composition root in src/app), so
// the dispatcher never changes when a route group is added.
//
// Each row also says how large a request body its route can need. The
// server reads a request's head, looks its row up and refuses a larger body
// (413) from its Content-Length, or while a chunked one arrives, before the
// body is read whole and long before it is parsed: a stranger can make the
// service hold or parse no more than the route itself takes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/HttpTypes.h"

namespace kv {

// The body limits a row may declare.
// A JSON request of a form or a command (the default).
inline constexpr std::uint64_t kJsonBodyLimit = 64 * 1024;
// A JSON document with lines: a receipt, an invoice, an order (some
// hundreds of lines).
inline constexpr std::uint64_t kDocumentBodyLimit = 256 * 1024;
// A file: a picture, a backup to restore, an import script.
inline constexpr std::uint64_t kFileBodyLimit = 64ull * 1024 * 1024;

class TRouteTable {
public:
    // An exact, lower-case path. A path added twice is a programming error
    // (std::logic_error).
    void Add(const std::string& path, THttpHandler handler, std::uint64_t maxBody = kJsonBodyLimit);
    // A prefix row; prefixes are compared after every exact row, in the order added.
    void AddPrefix(const std::string& prefix, THttpHandler handler,
                   std::uint64_t maxBody = kJsonBodyLimit);

    // The handler for a lower-cased path, or nullptr.
    const THttpHandler* Find(const std::string& pathLower) const;
    bool Has(const std::string& pathLower) const { return Find(pathLower) != nullptr; }
    size_t Size() const { return FExact.size() + FPrefix.size(); }
    // The largest body the row of a lower-cased path takes; kJsonBodyLimit
    // for a path no row names.
    std::uint64_t MaxBody(const std::string& pathLower) const;

private:
    struct TRow {
        THttpHandler Handler;
        std::uint64_t MaxBody = kJsonBodyLimit;
    };
    const TRow* FindRow(const std::string& pathLower) const;

    std::map<std::string, TRow> FExact;
    std::vector<std::pair<std::string, TRow>> FPrefix;
};

// "64 KiB", "64 MiB": a body limit as the refusal names it.
std::string BodyLimitText(std::uint64_t bytes);

}  // namespace kv
