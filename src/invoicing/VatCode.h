// VAT identifiers as typed by staff: "RO9435289", "ro 9435289" or "9435289"
// name the same Romanian payer, "DE129273398" or "129273398" the same German
// one. The printed and exchanged documents add the country's prefix
// themselves, so a prefix already typed is dropped first.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The prefix of VAT identifiers issued in a country (ISO 3166-1 alpha-2, ""
// for Romania): the code itself, but "EL" for Greece.
std::string VatPrefixOf(std::string_view country);
// The trimmed code without a leading prefix of that country (any case) and
// the blanks after it.
std::string VatCodeWithoutPrefix(std::string_view code, std::string_view country = "RO");
// The country's prefix + the code without its typed prefix.
std::string VatCodeWithPrefix(std::string_view code, std::string_view country = "RO");

}  // namespace kv
