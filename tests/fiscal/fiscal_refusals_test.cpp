// What a printer refused, printed nothing of, or stopped for: a receipt that
// provably did not print fails its job at once with the reason, so the till
// may print it again without anyone's action; one whose answer cannot be
// read stays blocked for the cashier's word; a printer that stops says what
// must be done, in its own words. In-process, through the jobs, on the OPit
// register and the Datecs printer with their real drivers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fakes/FakeOPitDevice.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalJobs.h"
#include "fiscal/FiscalReceiptQueue.h"
#include "fiscal/FiscalReceiptStore.h"
#include "host/AppSettings.h"
#include "host/JsonReply.h"
#include "platform/Timeouts.h"
#include "support/TempDir.h"

using namespace kv;
using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;
using kvtest::TFakeDatecsState;
using kvtest::TFakeOPitDevice;

namespace {

class FiscalRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("fiscal.datecs.timeout", 60);
        TFiscalReceiptQueue::ResetForTests();
        TFiscalReceiptStore::ResetForTests();
        TFiscalReceiptStore::Init(FDir.File("kestrova_fiscal.sqlite3"));
    }
    void TearDown() override {
        TFiscalReceiptQueue::ResetForTests();
        TFiscalReceiptStore::ResetForTests();
        TFiscalDeviceStore::Init(nullptr);
        ClearTimeoutsForTests();
    }

    void UseOPit(const TFakeOPitDevice& fake) {
        TAppSettings s;
        s.FiscalVendor = "OPit";
        s.FiscalConnType = "Ethernet";
        s.FiscalIP = "127.0.0.1";
        s.FiscalTcpPort = fake.Port();
        FSettings.Set(s);
        TFiscalDeviceStore::Init(&FSettings);
    }
    void UseDatecs(const TFakeDatecsPrinter& fake) {
        TAppSettings s;
        s.FiscalVendor = "Datecs";
        s.FiscalConnType = "Serial";
        s.FiscalComPort = fake.SlavePath();
        s.FiscalBaudRate = 115200;
        s.FiscalDefaultOperatorNum = 1;
        s.FiscalDefaultOperatorPassword = "0000";
        FSettings.Set(s);
        TFiscalDeviceStore::Init(&FSettings);
    }

    static std::string Body(double quantity = 1) {
        return R"({"items":[{"name":"Paine","price":4,"quantity":)" + std::to_string(quantity) +
               R"(,"vatClass":"B"},{"name":"Lapte","price":5,"quantity":1,"vatClass":"A"}],)"
               R"("payments":[{"type":"cash","amount":20}]})";
    }
    static TJson Submit(const std::string& body, int& http) {
        return TJson::parse(SubmitFiscalReceipt(body, false, 1000, nullptr, http));
    }
    static TFiscalRequestStatus Status(const TJson& reply) {
        return TFiscalReceiptStore::TryGetByID(reply.value("id", "")).Status;
    }

    kvtest::TTempDir FDir;
    TSharedSettings FSettings;
};

// The OPit register takes a receipt whole at its close: a refusal before it,
// or of it, printed nothing, and the job fails at once with its reason; the
// next receipt prints without any action. Only an answer that cannot be read
// leaves the job blocked, for the cashier's word.
TEST_F(FiscalRefusals, OPitRefusalsThatPrintedNothingFailTheJobAtOnce) {
    struct TCase {
        const char* Name;
        std::function<void(TFakeOPitDevice&)> Fault;
        double Quantity;
        const char* Reason;   // in the failure's text
        const char* Printer;  // in "printerMessage", when the register told
    };
    const TCase cases[] = {
        {"a line the driver refuses", [](TFakeOPitDevice&) {}, -1, "Stornare (cantitate negativa)",
         ""},
        {"a register error code",
         [](TFakeOPitDevice& f) { f.SetFault(TFakeOPitDevice::TFault::Code12, 1, "", 0, "sale"); },
         1, "Cod eroare fiscal: 12 (E12)", ""},
        {"an HTTP error status",
         [](TFakeOPitDevice& f) {
             f.SetFault(TFakeOPitDevice::TFault::Http500, 1, "ocupat", 0, "sale");
         },
         1, "HTTP 500: ocupat", ""},
        {"a failure the API reports",
         [](TFakeOPitDevice& f) {
             f.SetFault(TFakeOPitDevice::TFault::SuccessFalseString, 1, "coada plina", 0, "sale");
         },
         1, "coada plina", ""},
        {"paper out", [](TFakeOPitDevice& f) { f.SetPaperOut(true); }, 1, "OUT_OF_PAPER",
         "Casa de marcat nu mai are hartie: puneti o rola noua de hartie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeOPitDevice opit;
        UseOPit(opit);
        c.Fault(opit);
        int http = 0;
        const TJson failed = Submit(Body(c.Quantity), http);
        EXPECT_EQ(http, 422) << failed.dump();
        EXPECT_EQ(Status(failed), frsFailed);
        EXPECT_FALSE(failed.contains("blocked"));
        EXPECT_NE(failed.value("errorMessage", "").find(c.Reason), std::string::npos)
            << failed.dump();
        EXPECT_EQ(failed.value("printerMessage", ""), c.Printer);
        EXPECT_TRUE(opit.Sales().empty());

        opit.SetPaperOut(false);
        const TJson next = Submit(Body(), http);
        EXPECT_EQ(http, 200) << next.dump();
        EXPECT_EQ(opit.Sales().size(), 1u);
    }

    // An answer that cannot be read, from a register that printed nothing:
    // nothing tells, so the job waits for the cashier, and a new receipt
    // waits with it.
    TFakeOPitDevice opit;
    UseOPit(opit);
    opit.SetFault(TFakeOPitDevice::TFault::NotJson, 1, "", 0, "sale");
    int http = 0;
    const TJson blocked = Submit(Body(), http);
    EXPECT_EQ(http, 409) << blocked.dump();
    EXPECT_EQ(blocked["receiptStateUnknown"], true);
    Submit(Body(), http);
    EXPECT_EQ(http, 409);
    EXPECT_TRUE(opit.Sales().empty());
}

// A job left blocked by an OPit refusal before this hub failed such jobs at
// once: the register holds nothing of it, and the driver's buffer went with
// the run, so the continuation prints it from the stored request, once.
TEST_F(FiscalRefusals, ContinueOfAnOPitReceiptPrintsItFromTheStoredRequest) {
    TFakeOPitDevice opit;
    UseOPit(opit);
    TFiscalReceiptStore::InsertPending("OLD", "amef", "sync", Body());
    TFiscalReceiptStore::UpdateStatus(
        "OLD", frsBlocked,
        R"({"success":false,"blocked":true,"blockReason":"Eroare vanzare produs \"Lapte\": x",)"
        R"("receiptStillOpen":true,"receiptStateUnknown":true,"remainingLines":[],"lines":[)"
        R"({"step":"openReceipt","executed":true},)"
        R"({"step":"sellItem[0]","description":"Paine","executed":true},)"
        R"({"step":"sellItem[1]","description":"Lapte","executed":false,"errorMessage":"x"}]})");
    int http = 0;
    const std::string out =
        ExecuteFiscalQueueAction(R"({"action":"continue","id":"OLD"})", http, nullptr);
    EXPECT_EQ(http, 200) << out;
    EXPECT_EQ(TFiscalReceiptStore::TryGetByID("OLD").Status, frsCompleted);
    ASSERT_EQ(opit.Sales().size(), 1u);
    const auto products = opit.Sales()[0]["products"];
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0]["name"], "Paine");
    EXPECT_EQ(products[1]["name"], "Lapte");
}

// What stops a Datecs printer reaches the cashier as the printer's sentence
// and what to do, whether the receipt was not opened (failed) or is left
// open (blocked); the code stays in the reason for the technician.
TEST_F(FiscalRefusals, DatecsStopsComeWithWhatToDo) {
    struct TCase {
        const char* Name;
        std::function<void(TFakeDatecsState&)> Stop;
        int RefusedCmd;  // refused from the first frame of this command on
        int Http;
        const char* Advice;
    };
    const TCase cases[] = {
        {"paper out", [](TFakeDatecsState& s) { s.PaperOut = true; }, 48, 422,
         "Casa de marcat nu mai are hartie: puneti o rola noua de hartie."},
        {"cover open", [](TFakeDatecsState& s) { s.CoverOpen = true; }, 48, 422,
         "Capacul casei de marcat este deschis: inchideti capacul."},
        {"no Z report for 24 hours", [](TFakeDatecsState& s) { s.Over24Hours = true; }, 48, 422,
         "Au trecut 24 de ore de la ultimul raport Z: faceti raportul Z (inchiderea zilei)."},
        {"paper out on the payment", [](TFakeDatecsState& s) { s.PaperOut = true; }, 53, 409,
         "Casa de marcat nu mai are hartie: puneti o rola noua de hartie."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeDatecsPrinter printer(TFakeDatecsPrinter::TTransport::Pty);
        UseDatecs(printer);
        if (c.RefusedCmd == 48) {
            printer.Update(c.Stop);
        } else {
            // The printer stops once the receipt is under way.
            TDatecsFault stop;
            stop.Kind = TDatecsFaultKind::ErrorCode;
            stop.Cmd = c.RefusedCmd;
            stop.Code = TFakeDatecsPrinter::kErrPrinterNotReady;
            printer.AddFault(stop);
            printer.Update([](TFakeDatecsState& s) { s.ExtraStatus[2] = 0x01; });
        }
        int http = 0;
        const TJson r = Submit(Body(), http);
        EXPECT_EQ(http, c.Http) << r.dump();
        EXPECT_EQ(r.value("printerMessage", ""), c.Advice) << r.dump();
        const std::string reason = r.value(c.Http == 409 ? "blockReason" : "errorMessage", "");
        EXPECT_NE(reason.find("(cod -11"), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.Advice), std::string::npos) << reason;
        EXPECT_EQ(printer.State().SlipCounter, 0);
    }
}

}  // namespace
