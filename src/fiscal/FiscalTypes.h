// Pure helpers shared by the fiscal drivers, the engine and the routes. They
// keep no state and may run on any thread.
#pragma once

#include <string>

#include "fiscal/FiscalDevice.h"

namespace kv {

// Compares the text with "Tremol", "Datecs" and "OPit" ignoring the case of ASCII
// letters and without trimming; on a match sets AVendor and answers true,
// otherwise answers false and leaves AVendor unchanged.
bool TryParseFiscalVendor(const std::string& AText, TFiscalVendor& AVendor);

// "Tremol", "Datecs" or "OPit"; empty text for any other value.
std::string FiscalVendorToStr(TFiscalVendor AVendor);

// True when the status holds a condition that needs a person at the device;
// AMsg is then "Necesita interventie: <phrases joined by ", ">." and otherwise
// empty. Warnings such as near paper end never count.
bool FiscalStatusProblems(const TFiscalStatus& AStatus, std::string& AMsg);

// What the status says a cashier must do before the printer can go on, in
// plain sentences (load paper, close the cover, print the Z report, call the
// service); empty when nothing in it stops printing.
std::string FiscalStatusAdvice(const TFiscalStatus& AStatus);

// The text centred between spaces to AWidth characters (UTF-8 code points); an
// odd remainder puts the extra space on the right. A text at least as long as
// the width comes back unchanged, never cut.
std::string CenterText(const std::string& AText, int AWidth);

}  // namespace kv
