/*
 * Drives TOPitFiscalDevice through its own calls against a fake register on a local port, and
 * checks both the results it returns and the JSON the fake recorded. Receipt calls only collect
 * lines and payments; CloseFiscalReceipt sends them as one sale, so several tests compare request
 * counts to show that a call sent nothing. Faults are armed on the fake before the call that
 * should meet them, and the fake's record is read after it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/FakeOPitDevice.h"
#include "fiscal/opit/OPitFiscalDevice.h"
#include "platform/Timeouts.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

namespace {

using namespace kv;
using kvtest::TFakeOPitDevice;
using TJson = nlohmann::ordered_json;
using TFault = TFakeOPitDevice::TFault;

// Each test gets a new fixture, so the fake's requests, the log and the device's pending receipt
// start empty. Apart from the connection test, the tests begin with ConnectToFake.
class OPitDevice : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("fiscal.opit.connect", 1000);
        // Must stay well under the 1500 that the Slow fault waits, or the late answer would arrive
        // in time and the report would succeed.
        SetTimeoutForTests("fiscal.opit.answer", 300);
        SetTimeoutForTests("fiscal.opit.export", 1000);
        dev =
            std::make_unique<TOPitFiscalDevice>([this](const std::string& l) { log += l + "\n"; });
    }
    // The timeout overrides are set by name, outside the fixture, so they would outlast the test
    // if they were not cleared here.
    void TearDown() override { ClearTimeoutsForTests(); }

    // A successful connect leaves one GetStatus request on the fake; tests that count requests
    // must allow for it.
    bool ConnectToFake() {
        TFiscalConnectionParams p;
        p.ConnType = fctEthernet;
        p.IP = "127.0.0.1";
        p.TcpPort = fake.Port();
        return dev->Connect(p);
    }
    // Needs at least one recorded request, because back() on an empty list is undefined.
    TJson LastCommand() const { return fake.Requests().back()["fiscalCommand"]; }

    // Declared before dev on purpose: members are destroyed in reverse order, so the device goes
    // first, while the fake and the log its callback writes to still exist.
    TFakeOPitDevice fake;
    std::string log;
    std::unique_ptr<TOPitFiscalDevice> dev;
};

TEST_F(OPitDevice, ConnectsOverEthernetOnlyAndDefaultsThePort) {
    TFiscalConnectionParams serial;
    serial.ConnType = fctSerial;
    serial.IP = "127.0.0.1";
    serial.TcpPort = fake.Port();
    // The address and port are good, so the connection type alone can be the reason for the
    // refusal, which comes before any traffic.
    EXPECT_FALSE(dev->Connect(serial));
    EXPECT_EQ(fake.RequestCount(), 0);
    EXPECT_NE(log.find("[AMEF] OPit foloseste exclusiv Ethernet"), std::string::npos) << log;

    TFiscalConnectionParams both = serial;
    // Both types allowed means Ethernet is usable. The copy differs from the refused one in this
    // field alone.
    both.ConnType = fctBoth;
    EXPECT_TRUE(dev->Connect(both));
    EXPECT_TRUE(dev->IsConnected());
    EXPECT_EQ(LastCommand(), (TJson{{"command", TJson{{"cmdCode", "GetStatus"}}}}));

    // Port 0 means none was given. Port() must report the default whether or not this connect
    // succeeds.
    both.TcpPort = 0;
    both.IP = "127.0.0.1";
    dev->Connect(both);  // whatever listens there, it is 9292 that was asked
    EXPECT_EQ(dev->Port(), 9292);
    EXPECT_TRUE(fake.EnvelopeErrors().empty());

    // Nobody listening: the connection is refused, Connect says no and logs why.
    TFiscalConnectionParams nobody = both;
    nobody.TcpPort = kvtest::FreePort();
    // Emptied so that the check below can demand the message at the very start of the log.
    log.clear();
    EXPECT_FALSE(dev->Connect(nobody));
    EXPECT_FALSE(dev->IsConnected());
    // rfind with position 0 tests for a prefix. The rest of the message is the HTTP layer's own
    // reason, which the test leaves open.
    EXPECT_EQ(log.rfind("[AMEF] Conectare esuata: Eroare comunicare HTTP: ", 0), 0u) << log;
}

// Each fault becomes its text; a failure the register answered (an error
// status, a failure, an error code) is a refusal, while an answer that is
// late, broken off or cannot be read may hide a command carried out.
TEST_F(OPitDevice, EveryAnswerFaultBecomesItsTextAndSaysWhetherItWasRefused) {
    // body is handed to the fake for the fault to use; text is what must follow the report's own
    // prefix in ErrorMsg.
    struct Case {
        TFault fault;
        std::string body;
        std::string text;
        bool refused;
    };
    // Code 12 is an error the register stated, so it is a refusal. Code -1 stands for an answer
    // with no inner result, which proves nothing about the command, so Refused stays false.
    const std::vector<Case> cases = {
        {TFault::Http500, "x", "HTTP 500: x", true},
        {TFault::SuccessFalseString, "paper", "paper", true},
        {TFault::SuccessFalseObject, "jam", "{\"why\":\"jam\"}", true},
        {TFault::SuccessFalseNoExtras, "", "Comanda a esuat.", true},
        {TFault::NoExtrasResult, "", "Raspuns fara camp \"extras.result\".", false},
        {TFault::NoFiscalResult, "", "Raspuns fara camp \"fiscalResult\".", false},
        {TFault::FiscalResultNotJson, "", "fiscalResult nu e JSON valid.", false},
        {TFault::Code12, "", "Cod eroare fiscal: 12 (E12)", true},
        {TFault::NoInnerResult, "", "Cod eroare fiscal: -1", false},
        {TFault::NotJson, "", "Raspuns invalid (nu e JSON).", false},
    };
    ASSERT_TRUE(ConnectToFake());
    for (const auto& c : cases) {
        // Armed for one request only: if the driver quietly sent the report again, the second try
        // would meet a healthy fake and Success would be true.
        fake.SetFault(c.fault, 1, c.body);
        const auto r = dev->PrintReport(frX);
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.ErrorMsg, "Eroare printare raport: " + c.text);
        EXPECT_EQ(r.Refused, c.refused) << c.text;
    }
    // The answer comes after 1500 while the driver waits 300. The register may have printed the Z
    // report by then, so this must not read as a refusal.
    fake.SetFault(TFault::Slow, 1, "", 1500);
    const auto slow = dev->PrintReport(frZ);
    EXPECT_FALSE(slow.Success);
    EXPECT_FALSE(slow.Refused);
    EXPECT_EQ(slow.ErrorMsg.rfind("Eroare printare raport: Eroare comunicare HTTP: ", 0), 0u)
        << slow.ErrorMsg;

    // Nothing reaches a register nobody listens for: refused.
    TFiscalConnectionParams p;
    p.ConnType = fctEthernet;
    p.IP = "127.0.0.1";
    p.TcpPort = kvtest::FreePort();
    // This connect fails too; what matters is that the report after it still returns a result,
    // marked as refused because no command could leave.
    dev->Connect(p);
    const auto nobody = dev->PrintReport(frX);
    EXPECT_FALSE(nobody.Success);
    EXPECT_TRUE(nobody.Refused) << nobody.ErrorMsg;
}

// The lines are 30 in group A and 10 in group B. An adjustment of -4 splits as -4 * 30 / 40 = -3
// and -4 * 10 / 40 = -1; -10 percent of 40 is the same -4, so both cases expect equal shares.
TEST_F(OPitDevice, ASaleIsSentWholeAtTheCloseWithTheSubtotalSpreadPerVatGroup) {
    ASSERT_TRUE(ConnectToFake());
    struct Case {
        const char* name;
        double discount;
        bool percent;
        bool eligible;
        std::vector<std::pair<std::string, std::string>> tot;  // empty: no totDiscount
    };
    const std::vector<Case> cases = {
        {"amount", -4, false, true, {{"A", "-3,00"}, {"B", "-1,00"}}},
        {"percent", -10, true, true, {{"A", "-3,00"}, {"B", "-1,00"}}},
        {"no eligible line", -4, false, false, {}},
        {"percent zero", 0, true, true, {}},
    };
    for (const auto& c : cases) {
        const int before = fake.RequestCount();
        // Starts at 1 so that the check for 0 proves Payment wrote it.
        double change = 1;
        // The spaces around the buyer's code must be gone in the sale, and the password must not
        // show up in sysInfo, which is compared whole.
        dev->OpenFiscalReceipt(3, "pw", 2, " RO99 ");
        dev->SellPLU("Paine", fvcA, 30, 1, "buc", 0, 0, false, c.eligible);
        dev->SellPLU("Carte", fvcB, 10, 1, "buc", 0, 0, false, c.eligible);
        dev->ApplySubtotalDiscount(c.discount, c.percent);
        dev->Payment(fptCard, 40, change, -1);
        EXPECT_EQ(change, 0);
        EXPECT_EQ(fake.RequestCount(), before) << "nothing is sent before the close";
        const auto r = dev->CloseFiscalReceipt();
        ASSERT_TRUE(r.Success) << c.name << ": " << r.ErrorMsg;
        EXPECT_GT(r.SlipNumber, 0);
        const TJson sale = fake.Sales().back();
        EXPECT_EQ(sale["sysInfo"], (TJson{{"posNo", "2"}, {"cashier", "Operator 3"}}));
        EXPECT_EQ(sale["custInfo"], (TJson{{"cui", "RO99"}}));
        EXPECT_EQ(sale["paymentMethods"],
                  TJson::parse(R"([{"paymentMethodId":3,"value":"40,00"}])"));
        // With nothing to spread the member is absent altogether, not an empty array.
        if (c.tot.empty()) {
            EXPECT_FALSE(sale.contains("totDiscount")) << c.name;
            continue;
        }
        // A set, so the order of the groups does not matter here; the frame tests pin the order.
        std::set<std::pair<std::string, std::string>> got;
        for (const auto& e : sale["totDiscount"]) {
            // Type 0 is an amount: even a percent adjustment is sent as amounts per group.
            EXPECT_EQ(e["discountType"], "0");
            got.emplace(e["vatId"], e["discountValue"]);
        }
        EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>(c.tot.begin(), c.tot.end())))
            << c.name;
    }
}

// An adjustment of -2 on a line of 2 pieces goes out as -1,00 per unit, and the payment of 18 is 2
// * 10 - 2.
TEST_F(OPitDevice, LineAdjustmentIsPerUnitAndAFailedCloseKeepsTheReceipt) {
    ASSERT_TRUE(ConnectToFake());
    double change = 0;
    dev->OpenFiscalReceipt(1, "", 1, "");
    dev->SellPLU("Suc", fvcC, 10, 2, "buc", 0, -2, false, true);
    // A close without a payment is turned down by the driver itself, and the line stays for the
    // next try.
    EXPECT_EQ(dev->CloseFiscalReceipt().ErrorMsg, "Nicio incasare adaugata pe bon.");
    EXPECT_EQ(fake.RequestCount(), 1);  // the connect only
    dev->Payment(fptCash, 18, change, -1);
    fake.SetFault(TFault::Code12, 1);
    const auto failed = dev->CloseFiscalReceipt();
    EXPECT_FALSE(failed.Success);
    EXPECT_EQ(failed.ErrorMsg, "Sale esuat: Cod eroare fiscal: 12 (E12)");
    EXPECT_EQ(dev->PendingProducts().size(), 1u);
    // The fault is used up, so the same receipt goes through without entering its lines or payment
    // again.
    const auto again = dev->CloseFiscalReceipt();
    ASSERT_TRUE(again.Success) << again.ErrorMsg;
    const auto product = fake.Sales().back()["products"][0];
    EXPECT_EQ(product, TJson::parse(R"({"name":"Suc","um":"buc","quantity":"2,00","price":"10,00",
        "vatId":"C","discountType":"0","discountValue":"-1,00"})"));
    EXPECT_FALSE(fake.Sales().back().contains("custInfo"));
    const auto reqs = fake.Requests();
    ASSERT_GE(reqs.size(), 2u);
    // The second close is a new request with a new id, not a repeat of the first one's envelope.
    EXPECT_NE(reqs[reqs.size() - 1]["requestId"], reqs[reqs.size() - 2]["requestId"]);
    EXPECT_TRUE(fake.EnvelopeErrors().empty());
}

TEST_F(OPitDevice, NonAsciiTravelsEscapedAndEveryRequestHasItsOwnId) {
    ASSERT_TRUE(ConnectToFake());
    double change = 0;
    dev->OpenFiscalReceipt(1, "", 1, "");
    dev->PrintFiscalText(
        "Mul\xC8\x9B"
        "umim\tdin nou");
    // The literal is cut after \x98 because the next letter, 'a', is a hex digit and would be
    // taken into the escape.
    dev->SellPLU(
        "\xC8\x98"
        "ase \xC8\x99"
        "ervete",
        fvcA, 1, 1, "buc", 0, 0, false, true);
    dev->Payment(fptCash, 1, change, -1);
    ASSERT_TRUE(dev->CloseFiscalReceipt().Success);
    // The raw body is needed: parsing it would turn the escapes back into characters and hide how
    // they travelled.
    const std::string raw = fake.RawBodies().back();
    EXPECT_NE(raw.find("\\u0218ase \\u0219ervete"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\\u0009"), std::string::npos) << raw;
    for (unsigned char c : raw) EXPECT_TRUE(c >= 32 && c < 128) << raw;
    // A repeated id would leave the set smaller than the request list, which includes the
    // connect's GetStatus.
    std::set<std::string> ids;
    for (const auto& r : fake.Requests()) ids.insert(r["requestId"].get<std::string>());
    EXPECT_EQ(ids.size(), fake.Requests().size());
}

TEST_F(OPitDevice, RefusalsWithoutTrafficAndReportsWithTheirShapes) {
    ASSERT_TRUE(ConnectToFake());
    const int before = fake.RequestCount();
    EXPECT_FALSE(dev->ForceCloseWithExactPayment(fptCash).Success);
    EXPECT_FALSE(dev->SetFooterLines({"x"}).Success);
    EXPECT_FALSE(dev->SetPaymentName(0, "x").Success);
    EXPECT_FALSE(dev->SetFiscalRegistration("1", "2", true).Success);
    // 5 to 4 is a reversed range. The error names the range and not the unwritable path, so the
    // range is checked first.
    const auto z = dev->ExportXMLReportByZ(5, 4, "/nonexistent/out.xml");
    EXPECT_EQ(z.ErrorMsg,
              "Numarul Z de inceput trebuie sa fie mai mic sau egal cu cel de sfarsit.");
    std::string text;
    EXPECT_FALSE(dev->ReadDateTime(text));
    // Its account of receipts: none is ever open on it, and it keeps no
    // numbers to read; a refused line sent nothing.
    TFiscalReceiptState state;
    ASSERT_TRUE(dev->ReadReceiptState(state));
    EXPECT_TRUE(state.WholeAtClose);
    EXPECT_FALSE(state.Open || state.HasLastNumber || state.HasContent);
    EXPECT_TRUE(dev->SellPLU("Retur", fvcB, 1, -1, "buc", 0, 0, true, true).Refused);
    EXPECT_EQ(fake.RequestCount(), before);

    // The title is centred in 25 columns: 6 letters leave 19 blanks, 9 before and 10 after. The 30
    // letters wrap as 25 and 5, and the empty line is sent as one space.
    ASSERT_TRUE(dev->PrintNonFiscalReport(1, "", "Raport", {std::string(30, 'z')}).Success);
    EXPECT_EQ(LastCommand()["nonFiscalReceipt"]["textLines"],
              TJson::parse(R"([{"printLine":" "},{"printLine":"         Raport          "},
                 {"printLine":"zzzzzzzzzzzzzzzzzzzzzzzzz"},{"printLine":"zzzzz"}])"));

    fake.CompanyName = "Vechi";
    // The first two lines become name and address and the third is dropped; the cui and series are
    // not arguments, yet the command must carry them.
    ASSERT_TRUE(dev->SetHeaderLines({"Nume", "Adresa", "Ignorata"}).Success);
    EXPECT_EQ(LastCommand(), TJson::parse(R"({"companyData":{"name":"Nume","address":"Adresa",
        "cui":"RO123","fiscalSeries":"AB123"}})"));
    fake.SetFault(TFault::IllegalCompanyData);
    const auto illegal = dev->SetHeaderLines({"Alt"});
    EXPECT_EQ(illegal.ErrorMsg.rfind("Device-ul refuza modificarea antetului (Cod eroare fiscal: 5 "
                                     "(ILLEGAL_COMMAND)). Cel mai probabil",
                                     0),
              0u)
        << illegal.ErrorMsg;
    // Disarmed so that the VAT read below gets a normal answer.
    fake.SetFault(TFault::None, 0);

    // A lower-case group letter and a decimal comma must both be understood: "9,5" for c gives
    // 9.5.
    fake.VatRates = {{"c", "9,5"}, {"F", "7"}};
    TFiscalVATRates rates;
    ASSERT_TRUE(dev->ReadVATRates(rates));
    EXPECT_DOUBLE_EQ(rates.RateC, 9.5);
    EXPECT_DOUBLE_EQ(rates.RateAlteTaxe, 0);
}

TEST_F(OPitDevice, ExportWritesTheBodyByteForByteAndAFileFailureIsAResult) {
    ASSERT_TRUE(ConnectToFake());
    kvtest::TTempDir dir;
    // The length is given because the text starts with a zero byte, where the plain constructor
    // would stop and leave an empty string.
    const std::string binary("\x00\x01\xFF<x>\r\n", 8);
    fake.SetExportBody(binary);
    const std::string file = dir.Path() + "/z.xml";
    // Equal bounds are a valid range of one report.
    const auto r = dev->ExportXMLReportByZ(4, 4, file);
    ASSERT_TRUE(r.Success) << r.ErrorMsg;
    // Opened as binary so that no platform turns \r\n into \n before the comparison.
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), binary);
    const auto env = fake.Requests().back();
    EXPECT_EQ(env["fiscalCommand"],
              TJson::parse(R"({"report":{"type":"XML","startZ":"4","stopZ":"4"}})"));
    EXPECT_TRUE(fake.EnvelopeErrors().empty());

    // The folder does not exist, so the failure comes from writing the file; it must come back as
    // a result that names the path, not as an exception.
    const std::string bad = dir.Path() + "/missing/z.xml";
    const auto failed = dev->ExportXMLReportByZ(1, 2, bad);
    EXPECT_FALSE(failed.Success);
    EXPECT_EQ(failed.ErrorMsg.rfind("Salvare fisier esuata (" + bad + "): ", 0), 0u)
        << failed.ErrorMsg;
}

}  // namespace
