/*
 * Picks the concrete driver class for a vendor and moves the caller's log callback into the new
 * object.
 */
#include "fiscal/FiscalDeviceFactory.h"

#include <utility>

#include "fiscal/datecs/DatecsFiscalDevice.h"
#include "fiscal/opit/OPitFiscalDevice.h"
#include "fiscal/tremol/TremolFiscalDevice.h"

namespace kv {

IFiscalDevicePtr CreateFiscalDevice(TFiscalVendor AVendor, TFiscalLogEvent AOnLog) {
    switch (AVendor) {
        case fvDatecs:
            return std::make_shared<TDatecsFiscalDevice>(std::move(AOnLog));
        case fvTremol:
            return std::make_shared<TTremolFiscalDevice>(std::move(AOnLog));
        case fvOPit:
            return std::make_shared<TOPitFiscalDevice>(std::move(AOnLog));
    }
    // Reached when the value matches no case; leaving out a default label lets compilers warn
    // about an unhandled vendor.
    return nullptr;
}

}  // namespace kv
