#include "peripherals/billnote/BillNoteSettings.h"

#include <cmath>

#include "invoicing/InvoiceLogo.h"
#include "platform/Text.h"

namespace kv {

std::string BillNoteHeaderSize(std::string_view size) {
    const std::string lower = LowerAscii(std::string(size));
    return lower == "double" || lower == "triple" ? lower : "normal";
}

std::string BillNoteHeaderFont(std::string_view font) {
    std::string trimmed = Trim(std::string(font));
    return trimmed.empty() ? "Arial" : trimmed;
}

int BillNoteCopiesToStore(long long copies) {
    return copies < 1 ? 1 : copies > 10 ? 10 : static_cast<int>(copies);
}

double BillNoteDefaultLineTotal(double quantity, double unitPrice, double discountValue) {
    // nearbyint rounds in the current mode, which this process never changes
    // from the default: to nearest, ties to even.
    return std::nearbyint((quantity * unitPrice - discountValue) * 100.0) / 100.0;
}

std::string BillNoteLogoFileName(std::string_view logoPath) {
    return UploadedFileName(logoPath);
}

}  // namespace kv
