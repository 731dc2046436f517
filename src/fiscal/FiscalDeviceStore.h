// The one configured fiscal register, read from the "Fiscal" section of the
// settings under the fixed device identifier "amef", and written back.
#pragma once

#include <cstdint>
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
};

// The connection parameters a caller passes to IFiscalDevice::Connect.
TFiscalConnectionParams FiscalConnectionParams(const TFiscalDeviceConfig& ACfg);

class TFiscalDeviceStore {
public:
    // Keeps a reference to the settings (not owned; it must outlive every
    // caller). Calling it again replaces the reference; nullptr forgets it.
    static void Init(TSharedSettings* ASettings);

    // The configured device, whatever AID says (there is one device, and any
    // identifier, the empty one included, finds it). False, with ACfg cleared,
    // before Init, when no vendor is set or when the vendor is not known.
    static bool TryFindRaw(const std::string& AID, TFiscalDeviceConfig& ACfg);
    // The same; every fiscal operation calls this one.
    static bool TryFind(const std::string& AID, TFiscalDeviceConfig& ACfg);
    // Writes the record into the settings in memory (not the file: the caller
    // saves). Nothing before Init. ACfg.ID is not stored.
    static void AddOrUpdate(const TFiscalDeviceConfig& ACfg);

    // The two mappings on a plain settings object, for callers that change and
    // save the settings under one lock (TSharedSettings::UpdateAndSave).
    static bool BuildFromSettings(const TAppSettings& ASettings, TFiscalDeviceConfig& ACfg);
    static void WriteToSettings(const TFiscalDeviceConfig& ACfg, TAppSettings& ASettings);
};

}  // namespace kv
