// Romanian VAT identifiers as typed by staff: "RO9435289", "ro 9435289" or
// "9435289" name the same payer. The printed and exchanged documents add the
// "RO" prefix themselves, so a prefix already typed is dropped first.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The trimmed code without a leading "RO" (any case) and the blanks after it.
std::string VatCodeWithoutPrefix(std::string_view code);
// "RO" + the code without its typed prefix.
std::string VatCodeWithPrefix(std::string_view code);

}  // namespace kv
