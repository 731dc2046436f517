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

class TDisplayDeviceStore {
public:
    // Keeps a reference to the settings (not owned; it must outlive every
    // caller). Calling it again replaces the reference; nullptr forgets it.
    static void Init(TSharedSettings* ASettings);

    // The configured device, whatever AID says. False, with ACfg cleared,
    // before Init, when no name is set or when the name is not known (exact
    // apart from letter case).
    static bool TryFindRaw(const std::string& AID, TDisplayDeviceConfig& ACfg);
    static bool TryFind(const std::string& AID, TDisplayDeviceConfig& ACfg);
    // Writes the record into the settings in memory (not the file: the caller
    // saves). Nothing before Init. ACfg.ID is not stored.
    static void AddOrUpdate(const TDisplayDeviceConfig& ACfg);

    // The two mappings on a plain settings object, for callers that change and
    // save the settings under one lock (TSharedSettings::UpdateAndSave).
    static bool BuildFromSettings(const TAppSettings& ASettings, TDisplayDeviceConfig& ACfg);
    static void WriteToSettings(const TDisplayDeviceConfig& ACfg, TAppSettings& ASettings);
};

}  // namespace kv
