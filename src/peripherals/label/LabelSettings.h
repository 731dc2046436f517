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
// The gap setting in millimetres read with a point; 2 when it is no number.
double LabelGapFromSetting(std::string_view gapText);
// How many labels a sold quantity prints: the nearest whole number (halves
// to even), at least 1 and at most 200.
int LabelCountForQuantity(double quantity);
// The stored port as a number; 9100 when it is not a whole number.
int LabelPortFromSetting(std::string_view portText);

}  // namespace kv
