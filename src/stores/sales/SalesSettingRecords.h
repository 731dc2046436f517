// The record of one business setting or counter: a row of sales_settings.
#pragma once

#include <string>

#include "stores/sqlite/RecordMap.h"

namespace kv {

struct TSalesSetting {
    std::string Key;
    std::string Value;
    std::string UpdatedAt;
};

constexpr auto kSalesSettingMap = RecordMap<TSalesSetting>({
    {"key", &TSalesSetting::Key},
    {"value", &TSalesSetting::Value},
    {"updated_at", &TSalesSetting::UpdatedAt},
});

}  // namespace kv
