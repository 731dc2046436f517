// Row-mapping rules of the sales store.
//  - Reads: NULL reads as 0 or "" (TSqliteStatement's getters do that).
//  - Switches are stored as 0 or 1.
//  - Optional links: an id of 0 or less is written as NULL, never 0, so the
//    foreign keys hold; a NULL link reads back as 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "stores/SqliteDb.h"

namespace kv {

inline void SetOptionalIdParam(TSqliteStatement& st, std::string_view name, int64_t id) {
    if (id <= 0)
        st.BindNull(name);
    else
        st.Bind(name, id);
}

inline int BoolToInt(bool value) {
    return value ? 1 : 0;
}

}  // namespace kv
