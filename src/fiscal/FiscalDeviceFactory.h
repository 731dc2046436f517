// The one place where a fiscal-printer driver object is made. Every call makes
// a new, unconnected object; nothing is cached or shared.
#pragma once

#include "fiscal/FiscalDevice.h"

namespace kv {

// A driver for the vendor, given the caller's log. A value outside the three
// vendors gives an empty pointer, which callers answer as a device that cannot
// be connected.
IFiscalDevicePtr CreateFiscalDevice(TFiscalVendor AVendor, TFiscalLogEvent AOnLog);

}  // namespace kv
