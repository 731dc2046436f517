// How the label-printer settings route stores what it is given. Pure.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// "usb" in any letter case stores "usb"; anything else "network".
std::string LabelConnectionToStore(std::string_view connection);
// "zpl", "epl" or "tpcl" in any letter case stored in lower case; anything else "tspl".
std::string LabelProtocolToStore(std::string_view protocol);
// The gap in millimetres read with a point (2 when it is no number), written
// with one decimal and a point.
std::string LabelGapToStore(std::string_view gapText);
// The stored port as a number; 9100 when it is not a whole number.
int LabelPortFromSetting(std::string_view portText);

}  // namespace kv
