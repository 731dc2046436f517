// The one place where a fiscal-printer driver object is made. Every call makes
// a new, unconnected object; nothing is cached or shared.
#pragma once

#include "fiscal/FiscalDevice.h"

namespace kv {

// A driver for the vendor, given the caller's log. A value outside the three
// vendors gives an empty pointer, which callers answer as a device that cannot
// be connected. A vendor whose driver is not part of this build gives an object
// that connects to nothing and answers every operation with an error saying so.
IFiscalDevicePtr CreateFiscalDevice(TFiscalVendor AVendor, TFiscalLogEvent AOnLog);

// The error text of a vendor whose driver is not part of this build.
std::string FiscalDriverUnavailableText(TFiscalVendor AVendor);

}  // namespace kv
