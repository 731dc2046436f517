// The VAT rates read back from the fiscal printer into the VAT list: through
// the running service on the fake Datecs printer on a pseudo-terminal, and in
// process on the in-memory register for the vendor branches this build has
// no driver for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeFiscalDevice.h"
#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "host/AppSettings.h"
#include "salesapi/MasterListRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/SalesStoreUsers.h"
#include "support/AwaitState.h"
#include "support/SaleRouteFixture.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;
using kvtest::TServiceOptions;
using kvtest::TServiceProcess;

namespace {

inline constexpr const char* kReadDevice = "/sale/nomenclatoare/tvarates/readdevice";
inline constexpr int kDatecsOpenReceipt = 48, kDatecsReadVat = 50;

std::vector<std::pair<std::string, double>> Citite(const TJson& reply) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& c : reply["citite"]) out.emplace_back(c["dfiscal"], c["procent"]);
    return out;
}

std::string Receipt() {
    return R"({"idCasaMarcat":"1","items":[{"name":"Paine","price":3.5,"quantity":1,)"
           R"("vatClass":"B"}],"payments":[{"type":"cash","amount":10}]})";
}

}  // namespace

// One service on the fake printer walks the route's ways out; after each the
// printer's lock must be free again.
namespace {

TServiceOptions DatecsService(const std::string& AComPort) {
    TServiceOptions opt;
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] = SaleUserPasswordHash("root-pass");
    opt.Ini["Fiscal"]["Vendor"] = "Datecs";
    opt.Ini["Fiscal"]["ConnType"] = "Serial";
    opt.Ini["Fiscal"]["ComPort"] = AComPort;
    opt.Ini["Fiscal"]["BaudRate"] = "115200";
    opt.Ini["Fiscal"]["DefaultOperatorNum"] = "1";
    opt.Ini["Fiscal"]["DefaultOperatorPassword"] = "0000";
    opt.Ini["Fiscal"]["EurRateFeedUrl"] = "http://127.0.0.1:9/nbrfxrates.xml";
    opt.Env.push_back({"KESTROVA_TIMEOUTS", "fiscal.vatrates.lock=300,fiscal.datecs.timeout=300"});
    return opt;
}

kvtest::THeaderList Login(const TServiceProcess& svc) {
    auto login = svc.Post("/sale/login", R"({"username":"super_user","password":"root-pass"})");
    EXPECT_EQ(login.Status, 200) << login.Body;
    return {{"X-Sale-Token", login.Json().value("token", std::string())}};
}

}  // namespace

// One service on the fake printer walks the route's ways out; after each the
// printer's lock must be free again.
TEST(VatReadBackService, ReadsStoresAndReleasesTheLockOnEveryWayOut) {
    TFakeDatecsPrinter printer{TFakeDatecsPrinter::TTransport::Pty};
    TServiceProcess svc(DatecsService(printer.SlavePath()));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const kvtest::THeaderList session = Login(svc);

    // Copying rates into the VAT list needs the catalogue right: refused also
    // without a session.
    EXPECT_EQ(svc.Post(kReadDevice, "{}").Status, 403);
    EXPECT_EQ(svc.Get(kReadDevice, session).Status, 405);

    // Read: A to E, then F at 0 for this vendor; all of them stored. The body
    // is read leniently.
    printer.Update([](auto& s) { s.VatRates = {21, 11, 5, 0, 0}; });
    auto r = svc.Post(kReadDevice, "not json", session);
    ASSERT_EQ(r.Status, 200) << r.Body << svc.Diagnostics();
    const TJson j = TJson::parse(r.Body);
    EXPECT_EQ(Citite(j), (std::vector<std::pair<std::string, double>>{
                             {"A", 21}, {"B", 11}, {"C", 5}, {"D", 0}, {"E", 0}, {"F", 0}}));
    std::map<std::string, double> stored;
    for (const auto& i : j["items"]) stored[i["dfiscal"]] = i["procent"];
    EXPECT_EQ(stored, (std::map<std::string, double>{
                          {"A", 21}, {"B", 11}, {"C", 5}, {"D", 0}, {"E", 0}, {"F", 0}}));
    // A receipt right after goes through: the lock was released.
    auto receipt = svc.Post("/fiscal/receipt", Receipt());
    EXPECT_EQ(receipt.Status, 200) << receipt.Body;

    // A receipt holding the lock: 503 after the (shortened) wait.
    printer.ClearJournal();
    TDatecsFault slow;
    slow.Kind = TDatecsFaultKind::Delay;
    slow.Cmd = kDatecsOpenReceipt;
    slow.PauseMs = 1500;
    printer.AddFault(slow);
    std::thread job([&] { EXPECT_EQ(svc.Post("/fiscal/receipt", Receipt()).Status, 200); });
    ASSERT_TRUE(printer.WaitJournalSize(1)) << svc.Diagnostics();
    auto busy = svc.Post(kReadDevice, "{}", session);
    EXPECT_EQ(busy.Status, 503) << busy.Body;
    EXPECT_EQ(busy.Json()["errorMessage"], "Device fiscal ocupat (timeout la asteptare).");
    job.join();

    // A printer that does not answer the read: 422; the lock is free after it.
    TDatecsFault silent;
    silent.Kind = TDatecsFaultKind::Silence;
    silent.Cmd = kDatecsReadVat;
    silent.Times = 100;
    printer.AddFault(silent);
    auto mute = svc.Post(kReadDevice, "{}", session);
    EXPECT_EQ(mute.Status, 422) << mute.Body;
    EXPECT_EQ(mute.Json()["errorMessage"],
              "Echipamentul fiscal nu a raspuns la citirea cotelor de TVA.");
    printer.ClearFaults();
    EXPECT_EQ(svc.Post(kReadDevice, "{}", session).Status, 200);

    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

// A printer that cannot be reached: 502, and again 502 (not 503: released).
TEST(VatReadBackService, UnreachablePrinter) {
    TServiceProcess svc(DatecsService("/nonexistent/ttyKV0"));
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    const kvtest::THeaderList session = Login(svc);
    for (int i = 0; i < 2; ++i) {
        auto gone = svc.Post(kReadDevice, "{}", session);
        EXPECT_EQ(gone.Status, 502) << gone.Body;
        EXPECT_EQ(gone.Json()["errorMessage"], "Nu s-a putut conecta la device-ul fiscal.");
    }
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

namespace {

// The route in process on the in-memory register, for each vendor.
class VatReadBackInProcess : public kvtest::TSaleRouteFixture {
protected:
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        RegisterMasterListRoutes(FRoutes, FSessions, &FDevices);
    }
    void UseVendor(const std::string& vendor) {
        TAppSettings s;
        s.FiscalVendor = vendor;
        FSettings.Set(s);
    }

    TSharedSettings FSettings;
    std::shared_ptr<kvtest::TFakeFiscalState> FState = std::make_shared<kvtest::TFakeFiscalState>();
    // The register is the in-memory fake on FState.
    TFiscalDeviceStore FDevices{[this] { return &FSettings; },
                                [this](TFiscalVendor, TFiscalLogEvent log) {
                                    return std::make_shared<kvtest::TFakeFiscalDevice>(FState, log);
                                }};
};

TEST_F(VatReadBackInProcess, VendorBranches) {
    struct Case {
        const char* vendor;
        double alteTaxe;
        std::vector<std::pair<std::string, double>> tail;  // after A to E
    };
    const Case cases[] = {
        {"Tremol", 2.5, {{"AlteTaxe", 2.5}}},
        {"Tremol", 0, {}},
        {"Datecs", 2.5, {{"F", 0}}},
        {"OPit", 2.5, {}},
    };
    for (const auto& c : cases) {
        UseVendor(c.vendor);
        {
            std::lock_guard lock(FState->M);
            FState->VATRates = {19, 9, 5, 0, 0, c.alteTaxe, 0};
            FState->Calls.clear();
        }
        auto r = Call(kReadDevice, FRoot, R"({"deviceId":"amef"})");
        ASSERT_EQ(r.Status, 200) << c.vendor << r.Body;
        std::vector<std::pair<std::string, double>> expected = {
            {"A", 19}, {"B", 9}, {"C", 5}, {"D", 0}, {"E", 0}};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Citite(Json(r)), expected) << c.vendor << c.alteTaxe;
        // Disconnected before the list is written.
        EXPECT_EQ(FState->CallsCopy().back(), "Disconnect") << c.vendor;
        EXPECT_FALSE(TFiscalDeviceLocks::IsHeldByCurrentThread("amef"));
    }
    // A known letter keeps its name and category; only the percentage moves.
    const TSalesTvaRate a = TSalesStore::TryGetTvaRateByDFiscal("A");
    EXPECT_EQ(a.Denumire, "Cota A");
    EXPECT_EQ(a.CategorieEfactura, "S");
    EXPECT_EQ(TSalesStore::TryGetTvaRateByDFiscal("D").CategorieEfactura, "");
    EXPECT_EQ(TSalesStore::TryGetTvaRateByDFiscal("AlteTaxe").Procent, 2.5);
}

TEST_F(VatReadBackInProcess, NoDeviceIsRefusedBeforeTheLockAndFailuresRelease) {
    // Another thread holds the printer: without a configured vendor the
    // answer is still 400 at once, not 503.
    UseVendor("");
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        TFiscalDeviceLockGuard guard("amef", 0);
        held = guard.Owns();
        kvtest::AwaitState([&] { return release.load(); });
    });
    kvtest::AwaitState([&] { return held.load(); });
    auto r = Call(kReadDevice, FRoot, "{}");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(Json(r)["errorMessage"],
              "Device fiscal negasit, neconfigurat, sau neactivat (vezi Configurari -> "
              "Device-uri atasate).");
    release = true;
    holder.join();

    UseVendor("Datecs");
    {
        std::lock_guard lock(FState->M);
        FState->Reachable = false;
    }
    EXPECT_EQ(Call(kReadDevice, FRoot, "{}").Status, 502);
    EXPECT_FALSE(TFiscalDeviceLocks::IsHeldByCurrentThread("amef"));
    {
        std::lock_guard lock(FState->M);
        FState->Reachable = true;
        FState->FailAlways["ReadVATRates"] = "nu raspunde";
    }
    EXPECT_EQ(Call(kReadDevice, FRoot, "{}").Status, 422);
    EXPECT_EQ(FState->CallsCopy().back(), "Disconnect");
    EXPECT_FALSE(TFiscalDeviceLocks::IsHeldByCurrentThread("amef"));
    EXPECT_TRUE(TSalesStore::GetAllTvaRates(true).empty());
}

}  // namespace
