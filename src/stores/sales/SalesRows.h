// Row-mapping rules of the sales store.
//  - Reads: NULL reads as 0 or "" (TSqliteStatement's getters do that).
//  - Switches are stored as 0 or 1.
//  - Optional links: an id of 0 or less is written as NULL, never 0, so the
//    foreign keys hold; a NULL link reads back as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stores/sqlite/SalesDb.h"
#include "stores/sqlite/SqliteDb.h"

namespace kv {

inline void SetOptionalIdParam(TSqliteStatement& st, std::string_view name, int64_t id) {
    if (id <= 0)
        st.BindNull(name);
    else
        st.Bind(name, id);
}

// An encrypted field: a blank value (encrypted to "") is stored as no value.
inline void BindEncryptedField(TSqliteStatement& st, std::string_view name,
                               const std::string& cipherText) {
    if (cipherText.empty())
        st.BindNull(name);
    else
        st.Bind(name, cipherText);
}

inline int BoolToInt(bool value) {
    return value ? 1 : 0;
}

// The id of the row this connection inserted last.
inline int32_t NewRowId(TSqliteConnection& conn) {
    return static_cast<int32_t>(conn.QueryInt64("SELECT last_insert_rowid() AS id"));
}

// The filter that leaves out inactive rows, unless they are asked for.
inline std::string ActiveClause(bool includeInactive) {
    return includeInactive ? "" : " AND active=1";
}

// Helpers over a table name chosen by the calling store, never by input.

template <class T, class Reader>
std::vector<T> ListRows(const std::string& sql, Reader read) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(sql);
    std::vector<T> out;
    while (st.Step()) out.push_back(read(st));
    return out;
}

// The row with this id, or an empty record (Found false) when there is none.
template <class T, class Reader>
T RowByID(const char* table, int32_t id, Reader read) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("SELECT * FROM ") + table + " WHERE id=:id");
    st.Bind(":id", id);
    if (st.Step()) return read(st);
    return T{};
}

}  // namespace kv
