/*
 * Translates between the flat fiscal fields of the application settings and a device record, and
 * chooses how driver objects are made. Lookups fetch the settings source anew and map a copy of
 * its fields, so the store caches no configuration and a changed setting shows at the next lookup.
 * Updates go the other way through the shared settings' own update call. Both directions use the
 * static mappings, which need no store object.
 */
#include "fiscal/FiscalDeviceStore.h"

#include <strings.h>

#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalTypes.h"
#include "host/AppSettings.h"
#include "platform/Text.h"

namespace kv {

// Vendor and operator defaults are left out: the vendor has already selected the driver class in
// MakeDevice, and the result carries only what opening the connection takes.
TFiscalConnectionParams FiscalConnectionParams(const TFiscalDeviceConfig& ACfg) {
    TFiscalConnectionParams p;
    p.ConnType = ACfg.ConnType;
    p.ComPort = ACfg.ComPort;
    p.BaudRate = ACfg.BaudRate;
    p.IP = ACfg.IP;
    p.TcpPort = ACfg.TcpPort;
    p.Password = ACfg.Password;
    p.AdminPassword = ACfg.AdminPassword;
    return p;
}

TFiscalDeviceStore::TFiscalDeviceStore(TSettingsSource ASettings, TFiscalDeviceMaker AMaker)
    : FSettings(std::move(ASettings)), FMaker(std::move(AMaker)) {}

bool TFiscalDeviceStore::BuildFromSettings(const TAppSettings& ASettings,
                                           TFiscalDeviceConfig& ACfg) {
    // A cleared record still reads as a serial fvTremol device, so callers must go by the return
    // value and not by Vendor.
    ACfg = TFiscalDeviceConfig{};
    if (IsBlank(ASettings.FiscalVendor, kAnySpace)) return false;
    // Parsed untrimmed on purpose: a vendor with stray blanks is a setting
    // error, not a device.
    TFiscalVendor vendor = fvTremol;
    if (!TryParseFiscalVendor(ASettings.FiscalVendor, vendor)) return false;
    ACfg.ID = kFiscalDeviceID;
    ACfg.Vendor = vendor;
    // Case is ignored, so "ETHERNET" gives fctEthernet; other text, an empty value or "Ethernet"
    // with a trailing blank included, falls through to serial instead of failing the lookup.
    if (strcasecmp(ASettings.FiscalConnType.c_str(), "Ethernet") == 0)
        ACfg.ConnType = fctEthernet;
    else if (strcasecmp(ASettings.FiscalConnType.c_str(), "Both") == 0)
        ACfg.ConnType = fctBoth;
    else
        ACfg.ConnType = fctSerial;
    ACfg.ComPort = ASettings.FiscalComPort;
    ACfg.BaudRate = ASettings.FiscalBaudRate;
    ACfg.IP = ASettings.FiscalIP;
    ACfg.TcpPort = ASettings.FiscalTcpPort;
    ACfg.Password = ASettings.FiscalPassword;
    ACfg.AdminPassword = ASettings.FiscalAdminPassword;
    ACfg.DefaultOperatorNum = ASettings.FiscalDefaultOperatorNum;
    ACfg.DefaultOperatorPassword = ASettings.FiscalDefaultOperatorPassword;
    ACfg.ReadStatusPerLine = ASettings.FiscalReadStatusPerLine;
    return true;
}

// Writes the fixed spelling of the connection type, so a setting read as "ETHERNET" comes back as
// "Ethernet", and one that was not recognised comes back as "Serial".
void TFiscalDeviceStore::WriteToSettings(const TFiscalDeviceConfig& ACfg, TAppSettings& ASettings) {
    ASettings.FiscalVendor = FiscalVendorToStr(ACfg.Vendor);
    switch (ACfg.ConnType) {
        case fctEthernet:
            ASettings.FiscalConnType = "Ethernet";
            break;
        case fctBoth:
            ASettings.FiscalConnType = "Both";
            break;
        default:
            ASettings.FiscalConnType = "Serial";
            break;
    }
    ASettings.FiscalComPort = ACfg.ComPort;
    ASettings.FiscalBaudRate = ACfg.BaudRate;
    ASettings.FiscalIP = ACfg.IP;
    ASettings.FiscalTcpPort = ACfg.TcpPort;
    ASettings.FiscalPassword = ACfg.Password;
    ASettings.FiscalAdminPassword = ACfg.AdminPassword;
    ASettings.FiscalDefaultOperatorNum = ACfg.DefaultOperatorNum;
    ASettings.FiscalDefaultOperatorPassword = ACfg.DefaultOperatorPassword;
}

bool TFiscalDeviceStore::TryFindRaw(const std::string& /*AID*/, TFiscalDeviceConfig& ACfg) const {
    ACfg = TFiscalDeviceConfig{};
    // Calling an empty std::function throws, so the source is tested before the call and its
    // pointer after it.
    TSharedSettings* settings = FSettings ? FSettings() : nullptr;
    if (!settings) return false;
    // A consistent copy: the settings route may be changing the fields meanwhile.
    return BuildFromSettings(settings->Get(), ACfg);
}

bool TFiscalDeviceStore::TryFind(const std::string& AID, TFiscalDeviceConfig& ACfg) const {
    return TryFindRaw(AID, ACfg);
}

void TFiscalDeviceStore::AddOrUpdate(const TFiscalDeviceConfig& ACfg) const {
    TSharedSettings* settings = FSettings ? FSettings() : nullptr;
    if (!settings) return;
    settings->Update([&](TAppSettings& s) { WriteToSettings(ACfg, s); });
}

IFiscalDevicePtr TFiscalDeviceStore::MakeDevice(TFiscalVendor AVendor,
                                                const TFiscalLogEvent& AOnLog) const {
    // An injected maker replaces the factory completely: an empty pointer from it goes back to the
    // caller with no second try through CreateFiscalDevice.
    if (FMaker) return FMaker(AVendor, AOnLog);
    return CreateFiscalDevice(AVendor, AOnLog);
}

}  // namespace kv
