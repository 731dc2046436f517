// The catalogue's rows read and written through their records' descriptions:
// the select list, the columns an insert or an update writes and their
// parameters come from the map, the columns are read by position, and every
// record read from a row is marked Found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/SalesRows.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sqlite/RecordMap.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

// "SELECT <the map's columns> FROM <table>"; the table is chosen by the
// store, never by input.
template <class T, std::size_t N>
std::string SelectFrom(const TRecordMap<T, N>& AMap, const char* ATable) {
    return "SELECT " + AMap.Columns() + " FROM " + ATable;
}

template <class T, std::size_t N>
T FoundRow(const TRecordMap<T, N>& AMap, const TSqliteStatement& st) {
    T r = AMap.Read(st);
    r.Found = true;
    return r;
}

// Every row the statement gives, in its order.
template <class T, std::size_t N>
std::vector<T> FoundRows(const TRecordMap<T, N>& AMap, TSqliteStatement& st) {
    std::vector<T> out;
    while (st.Step()) out.push_back(FoundRow(AMap, st));
    return out;
}

// The first row, or an empty record (Found false) when there is none.
template <class T, std::size_t N>
T FirstFoundRow(const TRecordMap<T, N>& AMap, TSqliteStatement& st) {
    return st.Step() ? FoundRow(AMap, st) : T{};
}

// The rows of a query without parameters; `ATail` follows the table's name.
template <class T, std::size_t N>
std::vector<T> RowsOf(const TRecordMap<T, N>& AMap, const char* ATable, const std::string& ATail) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(SelectFrom(AMap, ATable) + ATail);
    return FoundRows(AMap, st);
}

template <class T, std::size_t N>
T RowWithID(const TRecordMap<T, N>& AMap, const char* ATable, int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(SelectFrom(AMap, ATable) + " WHERE id=:id");
    st.Bind(":id", AID);
    return FirstFoundRow(AMap, st);
}

// Inserts the record's columns of the map, stamped now; the new row's id.
template <class T, std::size_t N>
int32_t InsertRow(const char* ATable, const TRecordMap<T, N>& AMap, const T& ARecord) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("INSERT INTO ") + ATable + " (" + AMap.Columns() +
                            ", created_at, updated_at) VALUES (" + AMap.Params() + ", :now, :now)");
    AMap.Bind(st, ARecord);
    st.Bind(":now", SalesNowText());
    st.Execute();
    return NewRowId(*conn);
}

// Writes the record's columns of the map into the row with this id, stamped now.
template <class T, std::size_t N>
void UpdateRow(const char* ATable, const TRecordMap<T, N>& AMap, const T& ARecord, int32_t AID) {
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(std::string("UPDATE ") + ATable + " SET " + AMap.Assignments() +
                            ", updated_at=:now WHERE id=:id");
    AMap.Bind(st, ARecord);
    st.Bind(":now", SalesNowText()).Bind(":id", AID);
    st.Execute();
}

}  // namespace kv
