/*
 * Maps one display record between its typed form and three settings values: protocol name, port
 * and baud rate. Lookups run from TryFind through TryFindRaw to BuildFromSettings, and writes from
 * AddOrUpdate to WriteToSettings, so both paths rest on the two static mappings. The protocol is
 * stored as its name, the same text TryParseDisplayProtocol reads back.
 */
#include "peripherals/display/DisplayDeviceStore.h"

#include "host/AppSettings.h"
#include "platform/Text.h"

namespace kv {

bool TDisplayDeviceStore::BuildFromSettings(const TAppSettings& ASettings,
                                            TDisplayDeviceConfig& ACfg) {
    // Cleared first, so that both false returns below leave nothing from an earlier lookup in
    // ACfg.
    ACfg = TDisplayDeviceConfig{};
    if (IsBlank(ASettings.DisplayProto, kAnySpace)) return false;
    // Parsed untrimmed on purpose: a name with stray blanks is a setting
    // error, not a device.
    TDisplayProtocol value{};
    if (!TryParseDisplayProtocol(ASettings.DisplayProto, value)) return false;
    ACfg.ID = kDisplayDeviceID;
    ACfg.Protocol = value;
    ACfg.PortName = ASettings.DisplayPort;
    ACfg.BaudRate = ASettings.DisplayBaud;
    return true;
}

void TDisplayDeviceStore::WriteToSettings(const TDisplayDeviceConfig& ACfg,
                                          TAppSettings& ASettings) {
    ASettings.DisplayProto = DisplayProtocolToStr(ACfg.Protocol);
    ASettings.DisplayPort = ACfg.PortName;
    ASettings.DisplayBaud = ACfg.BaudRate;
}

bool TDisplayDeviceStore::TryFindRaw(const std::string&, TDisplayDeviceConfig& ACfg) const {
    TSharedSettings* settings = FSettings;
    if (!settings) {
        ACfg = TDisplayDeviceConfig{};
        return false;
    }
    return BuildFromSettings(settings->Get(), ACfg);
}

bool TDisplayDeviceStore::TryFind(const std::string& AID, TDisplayDeviceConfig& ACfg) const {
    return TryFindRaw(AID, ACfg);
}

void TDisplayDeviceStore::AddOrUpdate(const TDisplayDeviceConfig& ACfg) const {
    TSharedSettings* settings = FSettings;
    if (!settings) return;
    settings->Update([&](TAppSettings& s) { WriteToSettings(ACfg, s); });
}

}  // namespace kv
