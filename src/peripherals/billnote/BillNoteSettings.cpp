/*
 * Brings bill-note values into a storable form without ever raising an error: a size, font or copy
 * count that cannot be used is replaced by a default or the nearest limit.
 */
#include "peripherals/billnote/BillNoteSettings.h"

#include <cstdlib>

#include "invoicing/InvoiceLogo.h"
#include "platform/Regional.h"
#include "platform/Text.h"

namespace kv {

std::string BillNoteHeaderSize(std::string_view size) {
    // Only letter case is forgiven here: " double" with a leading blank matches neither name and
    // becomes "normal".
    const std::string lower = LowerAscii(std::string(size));
    return lower == "double" || lower == "triple" ? lower : "normal";
}

std::string BillNoteHeaderFont(std::string_view font) {
    std::string trimmed = Trim(std::string(font));
    return trimmed.empty() ? "Arial" : trimmed;
}

int BillNoteCopiesToStore(long long copies) {
    // The limits are applied to the wide integer before the cast, so 5000000000 becomes 10 rather
    // than a truncated int.
    return copies < 1 ? 1 : copies > 10 ? 10 : static_cast<int>(copies);
}

double BillNoteDefaultLineTotal(double quantity, double unitPrice, double discountValue) {
    // Rounded to the cent as every printed amount is (FormatFixed).
    return std::strtod(FormatFixed(quantity * unitPrice - discountValue, 2, '.').c_str(), nullptr);
}

std::string BillNoteLogoFileName(std::string_view logoPath) {
    return UploadedFileName(logoPath);
}

}  // namespace kv
