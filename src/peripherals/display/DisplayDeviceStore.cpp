#include "peripherals/display/DisplayDeviceStore.h"

#include <atomic>

#include "host/AppSettings.h"
#include "platform/Text.h"

namespace kv {
namespace {
std::atomic<TSharedSettings*> gSettings{nullptr};
}  // namespace

void TDisplayDeviceStore::Init(TSharedSettings* ASettings) {
    gSettings.store(ASettings);
}

bool TDisplayDeviceStore::BuildFromSettings(const TAppSettings& ASettings,
                                            TDisplayDeviceConfig& ACfg) {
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

bool TDisplayDeviceStore::TryFindRaw(const std::string&, TDisplayDeviceConfig& ACfg) {
    TSharedSettings* settings = gSettings.load();
    if (!settings) {
        ACfg = TDisplayDeviceConfig{};
        return false;
    }
    return BuildFromSettings(settings->Get(), ACfg);
}

bool TDisplayDeviceStore::TryFind(const std::string& AID, TDisplayDeviceConfig& ACfg) {
    return TryFindRaw(AID, ACfg);
}

void TDisplayDeviceStore::AddOrUpdate(const TDisplayDeviceConfig& ACfg) {
    TSharedSettings* settings = gSettings.load();
    if (!settings) return;
    settings->Update([&](TAppSettings& s) { WriteToSettings(ACfg, s); });
}

}  // namespace kv
