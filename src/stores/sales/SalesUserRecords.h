// Records of the sale users: the user and a right of theirs.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kv {

struct TSaleUser {
    int32_t ID = 0;
    std::string Username;
    std::string Role;
    int32_t FunctionID = 0;
    std::string NfcCardID;
    bool Active = false;
    bool CanCloseDay = false;
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// A right as (scope, right key), e.g. ("general", "rapoarte").
using TSaleUserRight = std::pair<std::string, std::string>;

}  // namespace kv
