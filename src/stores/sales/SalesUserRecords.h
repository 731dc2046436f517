// Records of the sale users: the user and a right of theirs, and the columns
// of sale_users a user is read from (the password hash is never among them).
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "stores/sqlite/RecordMap.h"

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

constexpr auto kSaleUserMap = RecordMap<TSaleUser>({
    {"id", &TSaleUser::ID},
    {"username", &TSaleUser::Username},
    {"role", &TSaleUser::Role},
    {"function_id", &TSaleUser::FunctionID},
    {"nfc_card_id", &TSaleUser::NfcCardID},
    {"active", &TSaleUser::Active},
    {"poate_inchide_zi", &TSaleUser::CanCloseDay},
    {"created_at", &TSaleUser::CreatedAt},
    {"updated_at", &TSaleUser::UpdatedAt},
});

// A right as (scope, right key), e.g. ("general", "rapoarte").
using TSaleUserRight = std::pair<std::string, std::string>;

}  // namespace kv
