// How the bill-note settings route stores what it is given, and the values a
// print request is completed with. Pure.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// "double" or "triple" in any letter case stored in lower case; anything else "normal".
std::string BillNoteHeaderSize(std::string_view size);
// The font trimmed; blank stores "Arial".
std::string BillNoteHeaderFont(std::string_view font);
// Copies limited to 1..10.
int BillNoteCopiesToStore(long long copies);
// quantity x unit price - discount, to the cent, exact halves to the even cent.
double BillNoteDefaultLineTotal(double quantity, double unitPrice, double discountValue);
// The logo's file name: the part after the last '/', or the whole trimmed text.
std::string BillNoteLogoFileName(std::string_view logoPath);

}  // namespace kv
