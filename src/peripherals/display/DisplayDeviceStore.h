// The one configured display, read from the [Display] section of the settings under
// the fixed device identifier "display", and written back.
#pragma once

#include <cstdint>
#include <string>

#include "peripherals/display/DisplayFrames.h"

namespace kv {

class TAppSettings;
class TSharedSettings;

inline constexpr const char* kDisplayDeviceID = "display";

struct TDisplayDeviceConfig {
    std::string ID;  // always "display" when read from the settings
    TDisplayProtocol Protocol{};
    std::string PortName;
    std::int32_t BaudRate = 0;
};

// A view of the device in the settings it is given: the caller owns the
// settings (the server's or the configuration window's), which outlive the
// view.
class TDisplayDeviceStore {
public:
    // ASettings may be nullptr (no settings yet): nothing is found or written.
    explicit TDisplayDeviceStore(TSharedSettings* ASettings) : FSettings(ASettings) {}

    // The configured device, whatever AID says. False, with ACfg cleared,
    // without settings, when no name is set or when the name is not known
    // (exact apart from letter case).
    bool TryFindRaw(const std::string& AID, TDisplayDeviceConfig& ACfg) const;
    bool TryFind(const std::string& AID, TDisplayDeviceConfig& ACfg) const;
    // Writes the record into the settings in memory (not the file: the caller
    // saves). Nothing without settings. ACfg.ID is not stored.
    void AddOrUpdate(const TDisplayDeviceConfig& ACfg) const;

    // The two mappings on a plain settings object, for callers that change and
    // save the settings under one lock (TSharedSettings::UpdateAndSave).
    static bool BuildFromSettings(const TAppSettings& ASettings, TDisplayDeviceConfig& ACfg);
    static void WriteToSettings(const TDisplayDeviceConfig& ACfg, TAppSettings& ASettings);

private:
    TSharedSettings* FSettings;
};

}  // namespace kv
