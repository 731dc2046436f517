// The dispatcher's route table. Each subsystem adds its own rows from its
// Register...Routes function (called by the composition root in src/app), so
// the dispatcher never changes when a route group is added.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/HttpTypes.h"

namespace kv {

class TRouteTable {
public:
    // An exact, lower-case path. A path added twice is a programming error
    // (std::logic_error).
    void Add(const std::string& path, THttpHandler handler);
    // A prefix row; prefixes are compared after every exact row, in the order added.
    void AddPrefix(const std::string& prefix, THttpHandler handler);

    // The handler for a lower-cased path, or nullptr.
    const THttpHandler* Find(const std::string& pathLower) const;
    bool Has(const std::string& pathLower) const { return Find(pathLower) != nullptr; }
    size_t Size() const { return FExact.size() + FPrefix.size(); }

private:
    std::map<std::string, THttpHandler> FExact;
    std::vector<std::pair<std::string, THttpHandler>> FPrefix;
};

}  // namespace kv
