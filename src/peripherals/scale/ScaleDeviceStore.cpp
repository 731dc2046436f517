/*
 * Translates between the three scale fields of the settings and a device record, and offers that
 * record through lookup calls. Reading and writing both go through the model table's names, so a
 * record written here can be read back.
 */
#include "peripherals/scale/ScaleDeviceStore.h"

#include "host/AppSettings.h"
#include "platform/Text.h"

namespace kv {

bool TScaleDeviceStore::BuildFromSettings(const TAppSettings& ASettings, TScaleDeviceConfig& ACfg) {
    // Cleared before the first check, so a caller that ignores the result sees an empty record and
    // not its previous device.
    ACfg = TScaleDeviceConfig{};
    if (IsBlank(ASettings.ScaleModel, kAnySpace)) return false;
    // Parsed untrimmed on purpose: a name with stray blanks is a setting
    // error, not a device.
    TScaleModel value{};
    if (!TryParseScaleModel(ASettings.ScaleModel, value)) return false;
    ACfg.ID = kScaleDeviceID;
    ACfg.Model = value;
    ACfg.PortName = ASettings.ScalePort;
    ACfg.BaudRate = ASettings.ScaleBaud;
    return true;
}

// The name is written in the table's spelling: "digi PROTOCOL 2", once read and written back,
// becomes "Digi protocol 2".
void TScaleDeviceStore::WriteToSettings(const TScaleDeviceConfig& ACfg, TAppSettings& ASettings) {
    ASettings.ScaleModel = ScaleModelToStr(ACfg.Model);
    ASettings.ScalePort = ACfg.PortName;
    ASettings.ScaleBaud = ACfg.BaudRate;
}

bool TScaleDeviceStore::TryFindRaw(const std::string&, TScaleDeviceConfig& ACfg) const {
    TSharedSettings* settings = FSettings;
    if (!settings) {
        ACfg = TScaleDeviceConfig{};
        return false;
    }
    return BuildFromSettings(settings->Get(), ACfg);
}

bool TScaleDeviceStore::TryFind(const std::string& AID, TScaleDeviceConfig& ACfg) const {
    return TryFindRaw(AID, ACfg);
}

void TScaleDeviceStore::AddOrUpdate(const TScaleDeviceConfig& ACfg) const {
    TSharedSettings* settings = FSettings;
    if (!settings) return;
    settings->Update([&](TAppSettings& s) { WriteToSettings(ACfg, s); });
}

}  // namespace kv
