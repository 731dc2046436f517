#include "peripherals/billnote/BillNoteSettings.h"

#include <cmath>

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
    const std::string path = Trim(std::string(logoPath));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kv
