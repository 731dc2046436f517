// The one configured scale, read from the [Scale] section of the settings under
// the fixed device identifier "scale", and written back.
#pragma once

#include <cstdint>
#include <string>

#include "peripherals/scale/ScaleFrames.h"

namespace kv {

class TAppSettings;
class TSharedSettings;

inline constexpr const char* kScaleDeviceID = "scale";

struct TScaleDeviceConfig {
    std::string ID;  // always "scale" when read from the settings
    TScaleModel Model{};
    std::string PortName;
    std::int32_t BaudRate = 0;
};

class TScaleDeviceStore {
public:
    // Keeps a reference to the settings (not owned; it must outlive every
    // caller). Calling it again replaces the reference; nullptr forgets it.
    static void Init(TSharedSettings* ASettings);

    // The configured device, whatever AID says. False, with ACfg cleared,
    // before Init, when no name is set or when the name is not known (exact
    // apart from letter case).
    static bool TryFindRaw(const std::string& AID, TScaleDeviceConfig& ACfg);
    static bool TryFind(const std::string& AID, TScaleDeviceConfig& ACfg);
    // Writes the record into the settings in memory (not the file: the caller
    // saves). Nothing before Init. ACfg.ID is not stored.
    static void AddOrUpdate(const TScaleDeviceConfig& ACfg);

    // The two mappings on a plain settings object, for callers that change and
    // save the settings under one lock (TSharedSettings::UpdateAndSave).
    static bool BuildFromSettings(const TAppSettings& ASettings, TScaleDeviceConfig& ACfg);
    static void WriteToSettings(const TScaleDeviceConfig& ACfg, TAppSettings& ASettings);
};

}  // namespace kv
