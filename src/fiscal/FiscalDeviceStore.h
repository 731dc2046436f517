// The one configured fiscal register, read from the "Fiscal" section of the
// settings under the fixed device identifier "amef", and written back; and the
// maker of its driver objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fiscal/FiscalDevice.h"

namespace kv {

class TAppSettings;
class TSharedSettings;

inline constexpr const char* kFiscalDeviceID = "amef";

struct TFiscalDeviceConfig {
    std::string ID;  // always "amef" when read from the settings
    TFiscalVendor Vendor = fvTremol;
    TFiscalConnType ConnType = fctSerial;
    std::string ComPort;
    std::int32_t BaudRate = 0;
    std::string IP;
    std::int32_t TcpPort = 0;
    std::string Password;
    std::string AdminPassword;
    std::int32_t DefaultOperatorNum = 0;  // when a request names no operator
    std::string DefaultOperatorPassword;  // when a request gives no password
    // The printer's status is read after every step of a receipt ("Fiscal"
    // "ReadStatusPerLine"); not written back by WriteToSettings.
    bool ReadStatusPerLine = false;
};

// The connection parameters a caller passes to IFiscalDevice::Connect.
TFiscalConnectionParams FiscalConnectionParams(const TFiscalDeviceConfig& ACfg);

// Makes a new, unconnected driver object for a vendor, given the caller's log.
using TFiscalDeviceMaker = std::function<IFiscalDevicePtr(TFiscalVendor, TFiscalLogEvent)>;

class TFiscalDeviceStore {
public:
    // Where the settings are, asked at every call: the service has them only
    // once it runs (nullptr or an empty source: none yet). AMaker makes every
    // driver object of the fiscal paths; empty: CreateFiscalDevice.
    using TSettingsSource = std::function<TSharedSettings*()>;
    explicit TFiscalDeviceStore(TSettingsSource ASettings, TFiscalDeviceMaker AMaker = nullptr);

    // The configured device, whatever AID says (there is one device, and any
    // identifier, the empty one included, finds it). False, with ACfg cleared,
    // without settings, when no vendor is set or when the vendor is not known.
    bool TryFindRaw(const std::string& AID, TFiscalDeviceConfig& ACfg) const;
    // The same; every fiscal operation calls this one.
    bool TryFind(const std::string& AID, TFiscalDeviceConfig& ACfg) const;
    // Writes the record into the settings in memory (not the file: the caller
    // saves). Nothing without settings. ACfg.ID is not stored.
    void AddOrUpdate(const TFiscalDeviceConfig& ACfg) const;

    // A new, unconnected driver object for the vendor.
    IFiscalDevicePtr MakeDevice(TFiscalVendor AVendor, const TFiscalLogEvent& AOnLog) const;

    // The two mappings on a plain settings object, for callers that change and
    // save the settings under one lock (TSharedSettings::UpdateAndSave).
    static bool BuildFromSettings(const TAppSettings& ASettings, TFiscalDeviceConfig& ACfg);
    static void WriteToSettings(const TFiscalDeviceConfig& ACfg, TAppSettings& ASettings);

private:
    TSettingsSource FSettings;
    TFiscalDeviceMaker FMaker;
};

}  // namespace kv
