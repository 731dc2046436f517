#include "peripherals/label/LabelSettings.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "peripherals/label/LabelJob.h"
#include "platform/Text.h"

namespace kv {

std::string LabelConnectionToStore(std::string_view connection) {
    return SameIgnoringCase(connection, "usb") ? "usb" : "network";
}

std::string LabelProtocolToStore(std::string_view protocol) {
    const std::string lower = LowerAscii(std::string(protocol));
    return lower == "zpl" || lower == "epl" || lower == "tpcl" ? lower : "tspl";
}

double LabelGapFromSetting(std::string_view gapText) {
    std::string text = Trim(gapText);
    // "+2.5" is 2.5 (from_chars takes no plus sign; "+-2" stays no number).
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.erase(0, 1);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // "inf" and "nan" are read by from_chars but are no gap.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return 2;
    return v;
}

std::string LabelGapToStore(std::string_view gapText) {
    return LabelMmText(LabelGapFromSetting(gapText));
}

int LabelCountForQuantity(double quantity) {
    if (std::isnan(quantity)) return 1;
    // nearbyint rounds in the default mode, to nearest with halves to even.
    const double n = std::nearbyint(quantity);
    return n < 1 ? 1 : n > 200 ? 200 : static_cast<int>(n);
}

int LabelPortFromSetting(std::string_view portText) {
    std::int64_t port = 0;
    if (!ParseInt64(Trim(portText), port) || port < INT32_MIN || port > INT32_MAX) return 9100;
    return static_cast<int>(port);
}

}  // namespace kv
