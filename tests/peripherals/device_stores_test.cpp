/*
 * Checks that the display and scale stores read and write their device through one shared settings
 * object. Settings are changed directly and looked up with TryFind, then written with AddOrUpdate
 * and read back from the settings. Each store keeps a single device, so the ID passed in does not
 * select anything.
 */
#include <gtest/gtest.h>

#include "host/AppSettings.h"
#include "peripherals/display/DisplayDeviceStore.h"
#include "peripherals/scale/ScaleDeviceStore.h"

namespace kv {
namespace {

// Names stored by the configuration routes come back in their canonical form;
// blank or unknown names mean no device; stray blanks are not forgiven.
TEST(PeripheralDeviceStores, NamesInTheSettings) {
    struct TCase {
        std::string Stored;
        bool Found;
    };
    TSharedSettings shared;
    // Both stores work on the address of the same settings, which therefore have to outlive them.
    const TDisplayDeviceStore displayStore(&shared);
    const TScaleDeviceStore scaleStore(&shared);

    const TCase displays[] = {{"", false},
                              {"  ", false},
                              {"epson esc/pos", true},
                              {" EPSON ESC/POS", false},
                              {"VFD", false}};
    for (const TCase& c : displays) {
        shared.Update([&](TAppSettings& s) { s.DisplayProto = c.Stored; });
        TDisplayDeviceConfig cfg;
        // A leftover value shows that a failed lookup resets the caller's config instead of
        // leaving old data in it.
        cfg.PortName = "stale";
        EXPECT_EQ(displayStore.TryFind("anything", cfg), c.Found) << c.Stored;
        if (c.Found) {
            // The ID comes back as "display" although "anything" was asked for.
            EXPECT_EQ(cfg.ID, "display");
            EXPECT_EQ(cfg.Protocol, TDisplayProtocol::cdEPSON);
        } else {
            EXPECT_EQ(cfg.PortName, "") << "cleared";
        }
    }
    const TCase scales[] = {{"", false}, {"DIGI PROTOCOL 2", true}, {"Digi protocol 2 ", false}};
    for (const TCase& c : scales) {
        shared.Update([&](TAppSettings& s) { s.ScaleModel = c.Stored; });
        TScaleDeviceConfig cfg;
        EXPECT_EQ(scaleStore.TryFind("", cfg), c.Found) << c.Stored;
        if (c.Found) {
            EXPECT_EQ(cfg.Model, TScaleModel::smDigi2);
        }
    }

    displayStore.AddOrUpdate({"x", TDisplayProtocol::cdLD220, "/dev/ttyUSB1", 19200});
    scaleStore.AddOrUpdate({"x", TScaleModel::smAnd, "COM12", 2400});
    // Taken after both writes, so it also shows that saving the scale left the display's fields
    // alone.
    const TAppSettings s = shared.Get();
    EXPECT_EQ(s.DisplayProto, "LD220");
    EXPECT_EQ(s.DisplayPort, "/dev/ttyUSB1");
    EXPECT_EQ(s.DisplayBaud, 19200);
    EXPECT_EQ(s.ScaleModel, "A&D");
    EXPECT_EQ(s.ScalePort, "COM12");
    EXPECT_EQ(s.ScaleBaud, 2400);

    // Without settings nothing is found or written.
    TDisplayDeviceConfig none;
    EXPECT_FALSE(TDisplayDeviceStore(nullptr).TryFind("", none));
    // No expectation is needed: the test passes if the call returns without touching the null
    // settings.
    TScaleDeviceStore(nullptr).AddOrUpdate({"x", TScaleModel::smAnd, "COM1", 9600});
}

}  // namespace
}  // namespace kv
