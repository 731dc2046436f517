// A record described once: each row of a TRecordMap names a column, the
// record's member it fills, the key it has in the record's JSON and how it is
// stored. From that one list come the select list, the row reader (by
// position or by column name), the binder of INSERT/UPDATE parameters and
// the JSON object, so a record cannot be read one way and written another.
//
//   constexpr auto kLineMap = RecordMap<TLine>({
//       {"id", &TLine::ID},                              // no JSON key
//       {"product_name", &TLine::ProductName, "productName"},
//       {"phone_encrypted", &TLine::Phone, "phone", kEncryptedField},
//   });
//   auto st = conn.Prepare("SELECT " + kLineMap.Columns() + " FROM lines");
//   while (st.Step()) out.push_back(kLineMap.Read(st));
//   auto up = conn.Prepare("UPDATE lines SET " + kLineMap.Assignments() + " WHERE ...");
//
// Reads follow TSqliteStatement: NULL reads as 0 or "". A parameter is bound
// as ":" + column. JSON values keep the member's type (int, double, bool,
// text) and the rows' order; a row without a JSON key is left out of it.
// Encrypted texts go through the caller's cipher (EncryptField /
// DecryptField); a map with an encrypted row refuses to run without one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "stores/sqlite/SqliteDb.h"

namespace kv {

enum TRecordFieldFlags : unsigned {
    kPlainField = 0,
    // Stored as the cipher's text; a blank cipher text is stored as NULL.
    kEncryptedField = 1,
    // A link to another row: 0 or less is stored as NULL so the foreign key holds.
    kOptionalLinkField = 2,
    // The column takes no NULL: with kEncryptedField, a blank is stored as ''.
    kNotNullField = 4,
};

template <class T>
struct TRecordField {
    using TMember =
        std::variant<int32_t T::*, int64_t T::*, double T::*, bool T::*, std::string T::*>;
    const char* Column = nullptr;
    TMember Member{};
    const char* JsonKey = nullptr;  // nullptr: not part of the JSON
    unsigned Flags = kPlainField;
};

namespace record_map_detail {

// Stands in for a cipher where the map has no encrypted row.
struct TNoCipher {
    [[noreturn]] static std::string Refuse() {
        throw std::logic_error("an encrypted column was mapped without a cipher");
    }
    std::string EncryptField(const std::string&) const { Refuse(); }
    std::string DecryptField(const std::string&) const { Refuse(); }
};

inline std::string Param(const char* column) {
    return std::string(":") + column;
}

}  // namespace record_map_detail

template <class T, std::size_t N>
struct TRecordMap {
    std::array<TRecordField<T>, N> Fields{};

    // "a, b, c"; with a table alias "o." gives "o.a, o.b, o.c".
    std::string Columns(std::string_view alias = {}) const {
        std::string out;
        for (const auto& f : Fields) {
            if (!out.empty()) out += ", ";
            out += alias;
            out += f.Column;
        }
        return out;
    }

    // ":a, :b, :c", the parameters Bind fills.
    std::string Params() const {
        std::string out;
        for (const auto& f : Fields) {
            if (!out.empty()) out += ", ";
            out += record_map_detail::Param(f.Column);
        }
        return out;
    }

    // "a = :a, b = :b", the SET list of an UPDATE that Bind fills.
    std::string Assignments() const {
        std::string out;
        for (const auto& f : Fields) {
            if (!out.empty()) out += ", ";
            out += f.Column;
            out += " = ";
            out += record_map_detail::Param(f.Column);
        }
        return out;
    }

    // The row's columns in the map's order, starting at result column `first`.
    T Read(const TSqliteStatement& st, int first = 0) const {
        return Read(st, first, record_map_detail::TNoCipher{});
    }
    template <class Cipher>
    T Read(const TSqliteStatement& st, int first, const Cipher& cipher) const {
        T out{};
        int index = first;
        for (const auto& f : Fields) ReadField(out, f, st, index++, cipher);
        return out;
    }

    // The row's columns found by name, wherever the query put them.
    T ReadNamed(const TSqliteStatement& st) const {
        return ReadNamed(st, record_map_detail::TNoCipher{});
    }
    template <class Cipher>
    T ReadNamed(const TSqliteStatement& st, const Cipher& cipher) const {
        T out{};
        for (const auto& f : Fields) ReadField(out, f, st, std::string_view(f.Column), cipher);
        return out;
    }

    // Binds every row's parameter (":" + column) from the record.
    void Bind(TSqliteStatement& st, const T& record) const {
        Bind(st, record, record_map_detail::TNoCipher{});
    }
    template <class Cipher>
    void Bind(TSqliteStatement& st, const T& record, const Cipher& cipher) const {
        for (const auto& f : Fields) {
            const std::string name = record_map_detail::Param(f.Column);
            std::visit(
                [&](auto member) {
                    const auto& value = record.*member;
                    using TValue = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<TValue, std::string>) {
                        if (f.Flags & kEncryptedField) {
                            const std::string sealed = cipher.EncryptField(value);
                            if (sealed.empty() && !(f.Flags & kNotNullField))
                                st.BindNull(name);
                            else
                                st.Bind(name, sealed);
                            return;
                        }
                    } else if constexpr (std::is_integral_v<TValue> &&
                                         !std::is_same_v<TValue, bool>) {
                        if ((f.Flags & kOptionalLinkField) && value <= 0) {
                            st.BindNull(name);
                            return;
                        }
                    }
                    st.Bind(name, value);
                },
                f.Member);
        }
    }

    // The record's JSON object: the rows with a JSON key, in the map's order.
    void WriteJson(nlohmann::ordered_json& out, const T& record) const {
        for (const auto& f : Fields) {
            if (f.JsonKey == nullptr) continue;
            std::visit([&](auto member) { out[f.JsonKey] = record.*member; }, f.Member);
        }
    }
    nlohmann::ordered_json Json(const T& record) const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        WriteJson(out, record);
        return out;
    }

private:
    template <class Column, class Cipher>
    static void ReadField(T& out, const TRecordField<T>& f, const TSqliteStatement& st,
                          Column column, const Cipher& cipher) {
        std::visit(
            [&](auto member) {
                auto& value = out.*member;
                using TValue = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<TValue, int32_t>)
                    value = st.Int(column);
                else if constexpr (std::is_same_v<TValue, int64_t>)
                    value = st.Int64(column);
                else if constexpr (std::is_same_v<TValue, double>)
                    value = st.Double(column);
                else if constexpr (std::is_same_v<TValue, bool>)
                    value = st.Bool(column);
                else if (f.Flags & kEncryptedField)
                    value = cipher.DecryptField(st.Text(column));
                else
                    value = st.Text(column);
            },
            f.Member);
    }
};

// The map of a record from its rows, in order.
template <class T, std::size_t N>
constexpr TRecordMap<T, N> RecordMap(const TRecordField<T> (&fields)[N]) {
    TRecordMap<T, N> out;
    for (std::size_t i = 0; i < N; ++i) out.Fields[i] = fields[i];
    return out;
}

// Two maps of one record joined: the first one's rows, then the second's.
template <class T, std::size_t A, std::size_t B>
constexpr TRecordMap<T, A + B> operator+(const TRecordMap<T, A>& a, const TRecordMap<T, B>& b) {
    TRecordMap<T, A + B> out;
    for (std::size_t i = 0; i < A; ++i) out.Fields[i] = a.Fields[i];
    for (std::size_t i = 0; i < B; ++i) out.Fields[A + i] = b.Fields[i];
    return out;
}

// A map with another map's rows placed right after its row of `column`: a
// record that keeps a shared run of columns and has one of its own inside
// it, where its JSON wants it.
template <class T, std::size_t A, std::size_t B>
constexpr TRecordMap<T, A + B> InsertAfter(const TRecordMap<T, A>& map, std::string_view column,
                                           const TRecordMap<T, B>& rows) {
    std::size_t at = 0;
    while (at < A && std::string_view(map.Fields[at].Column) != column) ++at;
    if (at == A) throw std::logic_error("no such column in the map");
    ++at;
    TRecordMap<T, A + B> out;
    for (std::size_t i = 0; i < at; ++i) out.Fields[i] = map.Fields[i];
    for (std::size_t i = 0; i < B; ++i) out.Fields[at + i] = rows.Fields[i];
    for (std::size_t i = at; i < A; ++i) out.Fields[B + i] = map.Fields[i];
    return out;
}

}  // namespace kv
