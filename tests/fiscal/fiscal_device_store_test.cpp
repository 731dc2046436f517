/*
 * Checks how the device store presents the service's fiscal settings as a single device record and
 * writes such a record back. The store keeps no copy that the tests could see go stale: they
 * change the shared settings and expect the next lookup to follow. Lookups turn the vendor and
 * connection texts into enum values, and AddOrUpdate turns them back into text. The vendor text
 * alone decides whether there is a device at all, whatever identifier is asked for.
 */
#include <gtest/gtest.h>

#include "fiscal/FiscalDeviceStore.h"
#include "host/AppSettings.h"

using namespace kv;

namespace {

// Starts each test with a complete Datecs device whose fields all have distinct values, so a
// mixed-up field shows.
class FiscalDeviceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAppSettings s;
        s.FiscalVendor = "Datecs";
        s.FiscalConnType = "Serial";
        s.FiscalComPort = "/dev/ttyUSB0";
        s.FiscalBaudRate = 115200;
        s.FiscalIP = "192.168.1.50";
        s.FiscalTcpPort = 4999;
        s.FiscalPassword = "pw";
        s.FiscalAdminPassword = "adm";
        s.FiscalDefaultOperatorNum = 3;
        s.FiscalDefaultOperatorPassword = "0003";
        FSettings.Set(s);
    }

    // Changes the vendor in place; the other settings keep their SetUp values.
    void SetVendor(const std::string& v) {
        FSettings.Update([&](TAppSettings& s) { s.FiscalVendor = v; });
    }

    TSharedSettings FSettings;
    // The lambda hands out the address of FSettings, which is declared first and so outlives the
    // store.
    TFiscalDeviceStore FStore{[this] { return &FSettings; }};
};

}  // namespace

TEST_F(FiscalDeviceStoreTest, VendorTextDecidesWhetherADeviceIsConfigured) {
    struct Case {
        const char* vendor;
        bool found;
        TFiscalVendor expected;
    };
    // Letter case doesn't matter, but blanks are not trimmed: "tremol" is found while " Tremol"
    // and "Tremol " are not. In the rows with found false the expected vendor is only a filler and
    // isn't compared.
    const Case cases[] = {
        {"Datecs", true, fvDatecs},   {"tremol", true, fvTremol}, {"OPIT", true, fvOPit},
        {"", false, fvTremol},        {"   ", false, fvTremol},   {" Tremol", false, fvTremol},
        {"Tremol ", false, fvTremol}, {"Epson", false, fvTremol},
    };
    for (const auto& c : cases) {
        SetVendor(c.vendor);
        TFiscalDeviceConfig cfg;
        // Filled beforehand so that a miss which leaves the record untouched is noticed.
        cfg.ID = "stale";
        cfg.ComPort = "stale";
        EXPECT_EQ(FStore.TryFind("amef", cfg), c.found) << "'" << c.vendor << "'";
        if (c.found) {
            EXPECT_EQ(cfg.Vendor, c.expected);
            EXPECT_EQ(cfg.ID, "amef");
        } else {
            // A miss answers a cleared record, never the previous contents.
            EXPECT_EQ(cfg.ID, "");
            EXPECT_EQ(cfg.ComPort, "");
        }
    }
}

TEST_F(FiscalDeviceStoreTest, AnyIdentifierFindsTheOneDeviceWithAllFields) {
    // The identifier plays no part in the search, not even when empty, and the record always comes
    // back as "amef".
    for (const char* id : {"amef", "x", "", "AMEF"}) {
        TFiscalDeviceConfig cfg;
        ASSERT_TRUE(FStore.TryFind(id, cfg)) << id;
        EXPECT_EQ(cfg.ID, "amef");
        EXPECT_EQ(cfg.ComPort, "/dev/ttyUSB0");
        EXPECT_EQ(cfg.BaudRate, 115200);
        EXPECT_EQ(cfg.IP, "192.168.1.50");
        EXPECT_EQ(cfg.TcpPort, 4999);
        EXPECT_EQ(cfg.Password, "pw");
        EXPECT_EQ(cfg.AdminPassword, "adm");
        EXPECT_EQ(cfg.DefaultOperatorNum, 3);
        EXPECT_EQ(cfg.DefaultOperatorPassword, "0003");
    }
    // The lambda is called on the spot to turn the out-parameter into an argument. It also shows
    // that the raw lookup accepts an empty identifier.
    const auto p = FiscalConnectionParams([this] {
        TFiscalDeviceConfig c;
        FStore.TryFindRaw("", c);
        return c;
    }());
    EXPECT_EQ(p.ComPort, "/dev/ttyUSB0");
    EXPECT_EQ(p.TcpPort, 4999);
    EXPECT_EQ(p.AdminPassword, "adm");
}

TEST_F(FiscalDeviceStoreTest, ConnectionTypeText) {
    // Letter case is ignored here too, and a text that isn't recognised means serial: empty,
    // "Wifi", and " Ethernet" because of its leading blank.
    const std::pair<const char*, TFiscalConnType> cases[] = {
        {"Ethernet", fctEthernet}, {"ETHERNET", fctEthernet}, {"both", fctBoth},
        {"Serial", fctSerial},     {"", fctSerial},           {"Wifi", fctSerial},
        {" Ethernet", fctSerial},
    };
    for (const auto& [text, type] : cases) {
        // Only the connection text changes, so the device is still found with every row, even an
        // unknown one.
        FSettings.Update([&](TAppSettings& s) { s.FiscalConnType = text; });
        TFiscalDeviceConfig cfg;
        ASSERT_TRUE(FStore.TryFind("amef", cfg));
        EXPECT_EQ(cfg.ConnType, type) << "'" << text << "'";
    }
}

TEST_F(FiscalDeviceStoreTest, AddOrUpdateRoundTripsThroughTheSettings) {
    // Each type goes from enum to text and back, so a wrong mapping in either direction shows up.
    for (TFiscalConnType type : {fctSerial, fctEthernet, fctBoth}) {
        TFiscalDeviceConfig in;
        // Must not survive the trip: the lookup below answers "amef" again.
        in.ID = "ignored";
        in.Vendor = fvOPit;
        in.ConnType = type;
        in.ComPort = "/dev/ttyS1";
        in.BaudRate = 9600;
        in.IP = "10.0.0.7";
        in.TcpPort = 8080;
        in.Password = "p";
        in.AdminPassword = "a";
        in.DefaultOperatorNum = 7;
        in.DefaultOperatorPassword = "7777";
        FStore.AddOrUpdate(in);

        // Looks at the stored texts themselves. A round trip alone would also pass if writing and
        // reading shared the same wrong spelling.
        const TAppSettings s = FSettings.Get();
        EXPECT_EQ(s.FiscalVendor, "OPit");
        EXPECT_EQ(s.FiscalConnType,
                  type == fctEthernet ? "Ethernet" : (type == fctBoth ? "Both" : "Serial"));

        TFiscalDeviceConfig out;
        // The values differ from those of SetUp, so a field that AddOrUpdate skipped would come
        // back with its old value.
        ASSERT_TRUE(FStore.TryFindRaw("amef", out));
        EXPECT_EQ(out.ID, "amef");
        EXPECT_EQ(out.Vendor, fvOPit);
        EXPECT_EQ(out.ConnType, type);
        EXPECT_EQ(out.ComPort, in.ComPort);
        EXPECT_EQ(out.BaudRate, in.BaudRate);
        EXPECT_EQ(out.IP, in.IP);
        EXPECT_EQ(out.TcpPort, in.TcpPort);
        EXPECT_EQ(out.Password, in.Password);
        EXPECT_EQ(out.AdminPassword, in.AdminPassword);
        EXPECT_EQ(out.DefaultOperatorNum, in.DefaultOperatorNum);
        EXPECT_EQ(out.DefaultOperatorPassword, in.DefaultOperatorPassword);
    }
}

// The per-step status check is an installation setting: read with the
// device, never written back from a device record (the device route's body).
TEST_F(FiscalDeviceStoreTest, ReadStatusPerLineIsReadButNotWrittenBack) {
    FSettings.Update([](TAppSettings& s) { s.FiscalReadStatusPerLine = true; });
    TFiscalDeviceConfig cfg;
    ASSERT_TRUE(FStore.TryFind("amef", cfg));
    EXPECT_TRUE(cfg.ReadStatusPerLine);
    // The record now disagrees with the settings; after the write the setting must still be true.
    cfg.ReadStatusPerLine = false;
    FStore.AddOrUpdate(cfg);
    EXPECT_TRUE(FSettings.Get().FiscalReadStatusPerLine);
}

TEST_F(FiscalDeviceStoreTest, WithoutSettingsNothingIsFoundOrWritten) {
    // Covers both ways of having no settings: no provider function, and a provider that answers
    // null. The list elements are const, so lookup and AddOrUpdate must both work on a const
    // store.
    for (const TFiscalDeviceStore& none :
         {TFiscalDeviceStore(nullptr), TFiscalDeviceStore([] { return nullptr; })}) {
        TFiscalDeviceConfig cfg;
        EXPECT_FALSE(none.TryFind("amef", cfg));
        TFiscalDeviceConfig in;
        in.Vendor = fvTremol;
        none.AddOrUpdate(in);  // must not crash
        // These stores have no link to the fixture's settings, so the Tremol record must not have
        // reached them.
        EXPECT_EQ(FSettings.Get().FiscalVendor, "Datecs");
    }
}
