// Invoices of every kind a shop issues, through the running service: each one
// the service accepts gives an e-invoice that the official rules accept, whose
// payable amount is what was paid and equals the PDF's total, and whose PDF
// columns add up to its totals; each one it refuses names the field to fix.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "stores/sales/SalesStore.h"
#include "support/CompiledLocale.h"
#include "support/EfacturaValidator.h"
#include "support/PdfTools.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;
using namespace kvtest;
using json = nlohmann::ordered_json;

namespace {

// Places of the shipped reference data.
constexpr int kCluj = 12, kClujNapoca = 54984;
// Ids are looked up in pairs: each locality id is sent together with its county's id.
constexpr int kBrasov = 8, kBrasovCity = 40205;
// Bucharest is a county whose locality is a sector. An address there that gives only kBucuresti is
// refused, as the bucharest_without_sector case below expects.
constexpr int kBucuresti = 40, kSector3 = 179169;

// An amount text of the documents ("1,486.75", "-25.00") in bani.
int64_t Cents(std::string text) {
    // Commas are dropped as thousands separators, so only text in the "C" style can be read:
    // "1.486,75" would become 1.48675 and give 149 instead of 148675.
    std::string digits;
    for (char c : text)
        if (c != ',') digits += c;
    // Rounding is needed because 19.99 * 100 is slightly under 1999 in binary and a plain cast
    // would lose a ban. std::stod follows the C library's LC_NUMERIC, so this process has to stay
    // on a locale with a decimal point. It throws on text that holds no number.
    return std::llround(std::stod(digits) * 100);
}

// The amount of the XML element `name` (the first one).
int64_t XmlAmount(const std::string& xml, const std::string& name) {
    std::smatch m;
    // The currency is part of the pattern, so an amount in anything but RON counts as absent. For
    // TaxAmount the first match matters: the invoice's total comes before the amounts of the
    // single VAT categories.
    const std::regex re("<cbc:" + name + " currencyID=\"RON\">(-?[0-9.]+)</cbc:" + name + ">");
    // INT64_MIN cannot be mistaken for a real amount, not even for zero or for the negative total
    // of a correction, so a missing element fails the comparison with what was paid.
    if (!std::regex_search(xml, m, re)) return INT64_MIN;
    return Cents(m[1]);
}

// Fixture with two ways into the same data: users, settings and VAT rates are written straight
// into the service's SQLite file through TSalesStore, while clients and invoices go through HTTP
// as a till would send them. Issue checks each invoice on its own and collects it in FIssued, and
// the official validation then runs over the whole collection at the end of the test.
class InvoiceDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TServiceOptions opt;
        // Under "C" the PDF prints amounts such as "1,486.75", the form that Cents and the
        // patterns in Issue read.
        opt.Env.push_back({"LC_ALL", "C"});
        FSvc = std::make_unique<TServiceProcess>(opt);
        ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
        // The store is static state of this process, so what an earlier test opened is dropped
        // first. The service must already be running, because its Home() gives the database path.
        TSalesStore::ResetForTests();
        TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
        TSalesStore::CreateSaleUser("ana", "p1", "User");
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"invoice_series", "KV"},
                 {"company_denumire", "Magazin Exemplu SRL"},
                 {"company_cui", "12345678"},
                 {"company_platitor_tva", "da"},
                 {"company_nr_reg_com", "J12/345/2020"},
                 {"company_adresa", "Str. Lunga 5"},
                 {"company_judet_id", std::to_string(kCluj)},
                 {"company_localitate_id", std::to_string(kClujNapoca)},
                 {"company_iban1", "RO49AAAA1B31007593840000"}})
            TSalesStore::SetSetting(key, value);
        // The third argument is the letter that invoice lines pass as vatClass and the fourth is
        // the VAT category code for the e-invoice. Zero percent alone does not settle the
        // category: C, D, K, G and F all have rate 0 and behave differently below.
        TSalesStore::CreateTvaRate("TVA 21", 21, "A", "S", "", "", 1);
        TSalesStore::CreateTvaRate("TVA 11", 11, "B", "S", "", "", 2);
        TSalesStore::CreateTvaRate("Cota zero", 0, "C", "Z", "", "", 3);
        TSalesStore::CreateTvaRate("Scutit", 0, "D", "E", "Scutit conform art. 292", "VATEX-EU-132",
                                   4);
        // Exempt, intra-community and export categories carry a reason text and a VATEX code,
        // which the e-invoice rules ask for with such categories. The zero rated class C has
        // neither.
        TSalesStore::CreateTvaRate("Livrare UE", 0, "K", "K", "Livrare intracomunitara",
                                   "VATEX-EU-IC", 5);
        TSalesStore::CreateTvaRate("Export", 0, "G", "G", "Export in afara UE", "VATEX-EU-G", 6);
        // As the VAT read-back from the printer leaves it: 0 % and no category.
        TSalesStore::CreateTvaRate("Cota F", 0, "F", "", "", "", 7);
        // Needs the user created above. The token it returns goes into FAuth, which the later
        // requests send as a header.
        auto r = FSvc->Post("/sale/login", json{{"username", "ana"}, {"password", "p1"}}.dump());
        ASSERT_EQ(r.Status, 200) << r.Body;
        FAuth = {{"X-Sale-Token", r.Json().value("token", "")}};
    }
    void TearDown() override {
        // The store lets go of the database before the service stops. This also runs when SetUp
        // failed, possibly before FSvc was created, hence the null check.
        TSalesStore::ResetForTests();
        if (FSvc) {
            EXPECT_EQ(FSvc->Stop(), 0);
        }
    }

    THttpReply Post(const std::string& path, const json& body) const {
        return FSvc->Post(path, body.dump(), FAuth);
    }
    // Saves a client and returns its id for use as clientId. The type is "J" unless given, and the
    // private persons below pass "F". ASSERT_EQ cannot be used in a function that returns a value,
    // so after a failure the test goes on with whatever id the reply holds, or 0.
    int Client(const json& fields) const {
        json body = fields;
        if (!body.contains("type")) body["type"] = "J";
        const auto r = Post("/sale/clients/save", body);
        EXPECT_EQ(r.Status, 200) << r.Body;
        return r.Json().value("id", 0);
    }
    static json Line(const std::string& name, double qty, double total, const std::string& vat,
                     const std::string& unit = "") {
        // The total is the given figure and the unit price is derived from it, so the price may
        // need more than two decimals: a total of 10.85 for 2 pieces gives 5.425. A quantity of 0
        // gives price 0 instead of a division by zero.
        return {{"productName", name}, {"quantity", qty},    {"unitPrice", qty ? total / qty : 0},
                {"vatClass", vat},     {"lineTotal", total}, {"unitMeasure", unit}};
    }
    // The expected total in bani, computed from the request and not from any reply. Each line is
    // rounded before it is added, and discounts subtract: 1999.99 and -10 give 199999 - 1000 =
    // 198999.
    static int64_t Paid(const json& body) {
        int64_t paid = 0;
        for (const auto& l : body["lines"])
            paid += std::llround(l["lineTotal"].get<double>() * 100);
        return paid;
    }

    // Issues the invoice; an accepted one has its documents fetched and
    // checked at once (they read the company settings of the moment).
    struct TIssued {
        // Key for Find, and also the name of the XML file, so it must be unique within a test.
        std::string Name;
        std::string Xml;
        // Path handed to the validator, whose verdict is looked up by the same string.
        std::string XmlFile;
    };
    // Takes the body by value so that the default type can be filled in. A failed ASSERT leaves
    // only this function: the invoice is then not added to FIssued and the test carries on with
    // the next one. Pass showVat as false when the seller is outside VAT, since the PDF table then
    // ends with the net column.
    void Issue(const std::string& name, json body, bool showVat = true) {
        SCOPED_TRACE(name);
        if (!body.contains("invoiceType")) body["invoiceType"] = "380";
        const auto r = Post("/sale/invoices/create", body);
        ASSERT_EQ(r.Status, 200) << r.Body;
        const std::string id = std::to_string(r.Json()["id"].get<int>());
        const auto xml = FSvc->Get("/sale/invoices/efactura-xml?id=" + id, FAuth);
        ASSERT_EQ(xml.Status, 200) << xml.Body;
        TIssued issued{name, xml.Body, FDir.File(name + ".xml")};
        // The file stays on disk until the end of the test, where all the files are validated in
        // one call.
        WriteText(issued.XmlFile, xml.Body);

        // What was paid is payable, or prepaid on a receipt's invoice.
        const int64_t paid = Paid(body);
        // An invoice for a receipt was already settled at the till, so the paid amount is expected
        // as PrepaidAmount. For the others it is still due and stands in PayableAmount.
        const bool onReceipt = body.value("receiptId", 0) > 0;
        EXPECT_EQ(XmlAmount(xml.Body, "TaxInclusiveAmount"), paid);
        EXPECT_EQ(XmlAmount(xml.Body, onReceipt ? "PrepaidAmount" : "PayableAmount"), paid);

        const auto pdf = FSvc->Get("/sale/invoices/report/pdf?id=" + id, FAuth);
        ASSERT_EQ(pdf.Status, 200) << pdf.Body;
        TPdfProbe probe(pdf.Body, "documents_" + name);
        // The three totals start at a value no amount can have, so a total row missing from the
        // PDF shows up as a mismatch. The columns are sums and start at 0.
        int64_t net = INT64_MIN, vat = INT64_MIN, total = INT64_MIN, netColumn = 0, vatColumn = 0;
        const std::regex row("(Total fara TVA|Total TVA|TOTAL DE PLATA): (-?[0-9.,]+) lei");
        // Matches only lines made entirely of numbers, at least two of them, where all but the
        // last may end in "%". Names, headings and the labelled total rows contain letters and do
        // not match.
        const std::regex figures("(-?[0-9.,]+%? )+-?[0-9.,]+");
        for (const std::string& line : PdfLines(probe.Text())) {
            std::smatch m;
            if (std::regex_match(line, m, row)) {
                // The label picks which of the three variables receives the amount. The minus sign
                // is allowed because a correction has negative totals.
                const int64_t amount = Cents(m[2]);
                (m[1] == "Total fara TVA" ? net : m[1] == "Total TVA" ? vat : total) = amount;
            } else if (std::regex_match(line, figures)) {
                // A line of the product table: the net and, with VAT shown,
                // the VAT are its last columns.
                std::vector<std::string> cells;
                std::istringstream words(line);
                for (std::string w; words >> w;) cells.push_back(w);
                // Columns are counted from the right, so the number of cells before them does not
                // matter. The pattern guarantees two cells, which keeps size() - 2 in range.
                netColumn += Cents(cells[cells.size() - (showVat ? 2 : 1)]);
                if (showVat) vatColumn += Cents(cells.back());
            }
        }
        EXPECT_EQ(total, paid) << "the PDF's total is what was paid";
        EXPECT_EQ(net, XmlAmount(xml.Body, "TaxExclusiveAmount"));
        EXPECT_EQ(vat, XmlAmount(xml.Body, "TaxAmount"));
        // This catches rounding done separately for lines and total. Three lines of 10.00 at 21 %
        // are 8.26 net each, 24.78 together, while 30.00 / 1.21 rounds to 24.79: the column and
        // its total must use one and the same figure.
        EXPECT_EQ(netColumn, net) << "the net column adds up to its total";
        if (showVat) {
            EXPECT_EQ(vatColumn, vat) << "the VAT column adds up to its total";
        }
        // Reached even when an EXPECT above failed, so such an invoice is still validated. Growing
        // the vector moves its entries, so a reference from Find must not be kept across a call to
        // Issue.
        FIssued.push_back(std::move(issued));
    }
    // A refusal names the field to fix.
    void Refused(const std::string& name, json body, const std::string& field) {
        SCOPED_TRACE(name);
        if (!body.contains("invoiceType")) body["invoiceType"] = "380";
        const auto r = Post("/sale/invoices/create", body);
        EXPECT_EQ(r.Status, 400) << r.Body;
        // Callers pass the field with its quotation marks, so the message has to quote the exact
        // name and not merely contain the word.
        EXPECT_NE(r.Json().value("errorMessage", "").find(field), std::string::npos) << r.Body;
    }
    const TIssued& Find(const std::string& name) const {
        for (const TIssued& i : FIssued)
            if (i.Name == name) return i;
        // An unknown name fails the test without ending it. A reference has to be returned in any
        // case, so the first entry is given.
        ADD_FAILURE() << name;
        return FIssued.front();
    }

    TTempDir FDir;
    std::unique_ptr<TServiceProcess> FSvc;
    // Belongs to the running service. A test that starts another one has to log in again and
    // replace it.
    THeaderList FAuth;
    std::vector<TIssued> FIssued;
};

// The order of the steps matters: clients come first because invoices refer to their ids, some
// settings are changed just for one case and put back, and the official validation comes last,
// when FIssued is complete.
TEST_F(InvoiceDocumentsTest, EveryAcceptedInvoicePassesTheOfficialRulesAndStatesWhatWasPaid) {
    const int payer = Client({{"name", "Client Platitor SRL"},
                              {"cui", "87654321"},
                              {"judetId", kBrasov},
                              {"localitateId", kBrasovCity},
                              {"address", "Bd. Eroilor 1"},
                              {"platitorTva", "da"}});
    const int company = Client({{"name", "Asociatia Exemplu"},
                                {"cui", "11223344"},
                                {"judetId", kCluj},
                                {"localitateId", kClujNapoca},
                                {"address", "Str. Horea 3"},
                                {"platitorTva", "nu"}});
    const int person = Client({{"type", "F"},
                               {"name", "Ion Popescu"},
                               {"judetId", kBucuresti},
                               {"localitateId", kSector3},
                               {"address", "Str. Matei Basarab 4"}});
    // Saving a client without an address is allowed. It is the invoice for this client that is
    // refused further down.
    const int personNoAddress = Client({{"type", "F"}, {"name", "Maria Ionescu"}});
    // Has the county but no sector, for the refusal case below.
    const int inBucharest = Client({{"name", "Firma Bucuresti SRL"},
                                    {"cui", "55667788"},
                                    {"judetId", kBucuresti},
                                    {"address", "Calea Victoriei 1"}});
    // The country is given in lower case on purpose and must be accepted. Clients abroad have a
    // city in text in place of county and locality ids.
    const int german = Client({{"name", "Kunde GmbH"},
                               {"cui", "DE129273398"},
                               {"platitorTva", "da"},
                               {"country", "de"},
                               {"city", "Berlin"},
                               {"address", "Hauptstrasse 1"}});
    const int swiss = Client({{"name", "Kunde AG"},
                              {"cui", "CHE123456789"},
                              {"country", "CH"},
                              {"city", "Zurich"},
                              {"address", "Bahnhofstrasse 2"}});
    const int abroadNoCity = Client({{"name", "Client SAS"}, {"country", "FR"}});
    // Posted directly because Client expects status 200. An unknown country is already stopped
    // when the client is saved, unlike the missing city of the client above.
    EXPECT_EQ(Post("/sale/clients/save", json{{"type", "J"}, {"name", "X"}, {"country", "XX"}})
                  .Json()
                  .value("errorMessage", ""),
              "\"country\" trebuie sa fie codul ISO al unei tari din lista de referinta (de "
              "exemplu RO, DE, FR).");

    // Building from a named initializer_list gives a JSON array even for a single line, which is
    // what "lines" has to be.
    auto lines = [](std::initializer_list<json> items) { return json(items); };
    // The issue's rounding cases: 3 x 10.00 at 21 %, and a till's 20 lines.
    Issue("vat_payer_buyer", {{"clientId", payer},
                              {"buyerCUI", "87654321"},
                              {"buyerIsVatPayer", true},
                              {"lines", lines({Line("Paine", 1, 10, "A"), Line("Lapte", 1, 10, "A"),
                                               Line("Oua", 1, 10, "A")})}});
    json twenty = json::array();
    // Quantities run from 1 to 3, every fourth line is at 11 % and the totals are uneven, so many
    // nets need rounding. For i = 3: quantity 1, total 7.49 + 10.11 - 0.03 = 17.57, class B.
    for (int i = 0; i < 20; ++i)
        twenty.push_back(Line("Articol " + std::to_string(i + 1), 1 + i % 3,
                              7.49 + 3.37 * i - 0.01 * (i % 7), i % 4 == 3 ? "B" : "A"));
    Issue("twenty_lines", {{"clientId", payer},
                           {"buyerCUI", "87654321"},
                           {"buyerIsVatPayer", true},
                           {"lines", twenty}});
    Issue("non_payer_company", {{"clientId", company},
                                {"buyerCUI", "11223344"},
                                {"lines", lines({Line("Birotica", 4, 99.96, "A")})}});
    // No buyerCUI here: a private person is accepted without one. The unit is given as its code,
    // KGM, while unit_without_product gives it by name.
    Issue("private_person",
          {{"clientId", person}, {"lines", lines({Line("Cafea boabe", 2, 119, "A", "KGM")})}});
    Issue("foreign_eu_buyer_intra_community", {{"clientId", german},
                                               {"buyerCUI", "DE129273398"},
                                               {"buyerIsVatPayer", true},
                                               {"lines", lines({Line("Vin rosu", 6, 240, "K")})}});
    // Same client as above, now with the number sent without its country prefix and a class at 21
    // %. The check for "RODE" at the end of the test reads this invoice.
    Issue("foreign_eu_buyer_vat", {{"clientId", german},
                                   {"buyerCUI", "129273398"},
                                   {"buyerIsVatPayer", true},
                                   {"lines", lines({Line("Cazare", 2, 484, "A")})}});
    // Puts a taxed line and an export line at 0 % on one invoice, so two VAT categories must add
    // up to one total.
    Issue("foreign_non_eu_buyer",
          {{"clientId", swiss},
           {"buyerCUI", "CHE123456789"},
           {"lines", lines({Line("Suvenir", 3, 45, "A"), Line("Export", 1, 300, "G")})}});
    // 48 lines over 21 %, 11 %, zero rated and exempt, with discounts.
    json many = json::array();
    const char* classes[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 48; ++i) {
        // Hits i = 11, 23, 35 and 47, which would otherwise be class D, so eight exempt lines
        // remain. For i = 11 the discount is -(1.5 + 1.1) = -2.60.
        if (i % 12 == 11)
            many.push_back(Line("Reducere " + std::to_string(i), 1, -(1.5 + i / 10.0), "A"));
        else
            many.push_back(Line("Produs " + std::to_string(i), 1 + (i % 5) * 0.25, 3.99 + 1.37 * i,
                                classes[i % 4]));
    }
    Issue("forty_eight_lines", {{"clientId", payer},
                                {"buyerCUI", "87654321"},
                                {"buyerIsVatPayer", true},
                                {"lines", many}});
    Issue("negative_discount_line",
          {{"clientId", payer},
           {"buyerCUI", "87654321"},
           {"buyerIsVatPayer", true},
           {"lines", lines({Line("Televizor", 1, 1999.99, "A"), Line("Reducere", 1, -10, "A")})}});
    const int corrected = 1;  // the first invoice of the database
    // The whole invoice is negative: the paid amount is -2500 bani, and the XML and PDF must both
    // state it with its sign.
    Issue("correction_384", {{"invoiceType", "384"},
                             {"correctedInvoiceId", corrected},
                             {"clientId", payer},
                             {"buyerCUI", "87654321"},
                             {"buyerIsVatPayer", true},
                             {"lines", lines({Line("Corectie pret", 1, -25, "A")})}});
    Issue("self_invoice_389", {{"invoiceType", "389"},
                               {"clientId", company},
                               {"buyerCUI", "11223344"},
                               {"lines", lines({Line("Marfa", 10, 121, "A")})}});
    // Written straight into the store, since the invoice only needs an existing receipt id. The
    // two payments, 30 and 12.5, add up to its total of 42.5, and so do the invoice lines, 25.5
    // and 17.
    TSalesReceiptInput receipt;
    receipt.SaleModule = "market";
    receipt.Username = "ana";
    receipt.PaymentModeName = "Card";
    receipt.Total = 42.5;
    receipt.Payments = {{2, "Card", 30, 30}, {1, "Numerar", 12.5, 12.5}};
    const int32_t receiptId = TSalesStore::CreateReceipt(receipt);
    Issue("receipt_751_card_and_cash",
          {{"invoiceType", "751"},
           {"receiptId", receiptId},
           {"clientId", payer},
           {"buyerCUI", "87654321"},
           {"buyerIsVatPayer", true},
           {"lines", lines({Line("Pizza", 1, 25.5, "B"), Line("Bere", 2, 17, "A")})}});
    Issue("diacritics_and_xml_specials",
          {{"clientId", payer},
           {"buyerCUI", "87654321"},
           {"buyerIsVatPayer", true},
           {"buyerDenumire", "Țesătoria & Fiii <SRL> \"Ștefan\""},
           {"observatii", "Plată în 30 de zile; livrare la 'depozit' & <rampa 2>"},
           {"lines", lines({Line("ciocolată neagră & <lapte> \"bio\"", 2, 23.98, "B")})}});
    // The letters with diacritics take two bytes each, so this text is longer than 100 bytes. It
    // is accepted only if the limit counts characters.
    const std::string name100 =
        "Set cadou ciocolată neagră, trufe cu alune de pădure, migdale prăjite și cutie de lemn "
        "gravată nr 12";
    // Guards the test data: if the text is edited to another length, this case and
    // item_name_over_100, which appends one letter, no longer sit on the two sides of the limit.
    ASSERT_EQ(Utf8Length(name100), 100u);
    // The remarks are 150 + 1 + 149 = 300 characters, the longest accepted. The refusal case below
    // sends 301.
    Issue("long_name_and_remarks",
          {{"clientId", payer},
           {"buyerCUI", "87654321"},
           {"buyerIsVatPayer", true},
           {"observatii", std::string(150, 'a') + " " + std::string(149, 'b')},
           {"lines", lines({Line(name100, 1, 350, "A")})}});
    Issue("unit_without_product",
          {{"clientId", payer},
           {"buyerCUI", "87654321"},
           {"buyerIsVatPayer", true},
           {"lines", lines({Line("Branza", 1.25, 43.75, "B", "Kilogram")})}});
    // Written to the database the running service uses, so it applies to the next invoice. It is
    // put back right after, because the later invoices expect a series.
    TSalesStore::SetSetting("invoice_series", "");
    Issue("empty_series", {{"clientId", person}, {"lines", lines({Line("Apa", 6, 18, "B")})}});
    TSalesStore::SetSetting("invoice_series", "KV");
    TSalesStore::SetSetting("company_platitor_tva", "nu");
    // Class F has no VAT category, yet it is accepted here because the seller charges no VAT. The
    // same class is refused below once the seller is a payer again.
    Issue("seller_outside_vat",
          {{"clientId", payer},
           {"buyerCUI", "87654321"},
           {"buyerIsVatPayer", true},
           {"lines", lines({Line("Consultanta", 1, 500, "A"), Line("Carte", 2, 80, "F")})}},
          false);
    // Has to be restored before the refusals: with "nu" still set, the class without a category
    // would be accepted.
    TSalesStore::SetSetting("company_platitor_tva", "da");

    // What the rules cannot take is refused, naming the field.
    Refused("private_person_without_address",
            {{"clientId", personNoAddress}, {"lines", lines({Line("Apa", 1, 3, "A")})}},
            "\"buyerJudetId\"");
    Refused("bucharest_without_sector",
            {{"clientId", inBucharest},
             {"buyerCUI", "55667788"},
             {"lines", lines({Line("Apa", 1, 3, "A")})}},
            "\"buyerLocalitateId\"");
    Refused("abroad_without_city",
            {{"clientId", abroadNoCity}, {"lines", lines({Line("Apa", 1, 3, "A")})}}, "\"city\"");
    Refused("item_name_over_100",
            {{"clientId", payer}, {"lines", lines({Line(name100 + "x", 1, 3, "A")})}},
            "\"productName\"");
    Refused("remarks_over_300",
            {{"clientId", payer},
             {"observatii", std::string(301, 'r')},
             {"lines", lines({Line("Apa", 1, 3, "A")})}},
            "\"observatii\"");
    // Here the quoted text to look for is the letter of the VAT class and not the name of a
    // request field.
    Refused("zero_class_without_category",
            {{"clientId", payer}, {"lines", lines({Line("Carte", 1, 40, "F")})}}, "\"F\"");
    Refused("intra_community_to_a_romanian_buyer",
            {{"clientId", payer},
             {"buyerCUI", "87654321"},
             {"buyerIsVatPayer", true},
             {"lines", lines({Line("Vin", 1, 40, "K")})}},
            "\"country\"");
    // Units may be left empty, given as a code or given by a known name, as the accepted cases
    // show. Only an unknown name is refused.
    Refused("unit_not_in_the_list",
            {{"clientId", payer}, {"lines", lines({Line("Ceai", 1, 12, "A", "butoias")})}},
            "\"unitMeasure\"");
    // An unset status is different from "nu": with "nu" invoices are issued without VAT, with an
    // empty value nothing is issued.
    TSalesStore::SetSetting("company_platitor_tva", "");
    Refused("seller_without_vat_status_set",
            {{"clientId", payer}, {"lines", lines({Line("Apa", 1, 3, "A")})}},
            "\"company_platitor_tva\"");
    TSalesStore::SetSetting("company_platitor_tva", "da");

    // What each document says where the issue found it wrong.
    EXPECT_NE(Find("foreign_eu_buyer_intra_community").Xml.find("<cbc:CompanyID>DE129273398<"),
              std::string::npos);
    EXPECT_EQ(Find("foreign_eu_buyer_vat").Xml.find("RODE"), std::string::npos);
    EXPECT_NE(Find("foreign_non_eu_buyer").Xml.find("<cbc:IdentificationCode>CH<"),
              std::string::npos);
    EXPECT_NE(Find("unit_without_product").Xml.find("unitCode=\"KGM\""), std::string::npos);
    // Two checks belong together: the number must exist, and with an empty series it must not
    // begin with the blank that would separate series and number.
    EXPECT_NE(Find("empty_series").Xml.find("<cbc:ID>"), std::string::npos);
    EXPECT_EQ(Find("empty_series").Xml.find("<cbc:ID> "), std::string::npos);
    // A discount keeps its price per unit free of a minus sign, although its line total is
    // negative.
    EXPECT_EQ(Find("negative_discount_line").Xml.find("<cbc:PriceAmount currencyID=\"RON\">-"),
              std::string::npos);
    // Shows two things at once: the item name is put in capitals including its diacritics, and the
    // special characters are escaped after that, since "&amp;" and "&lt;" stay in lower case.
    EXPECT_NE(Find("diacritics_and_xml_specials").Xml.find("CIOCOLATĂ NEAGRĂ &amp; &lt;LAPTE&gt;"),
              std::string::npos);

    std::vector<std::string> files;
    for (const TIssued& i : FIssued) files.push_back(i.XmlFile);
    const TEfacturaVerdict verdict = ValidateEfactura(files);
    // Without this, a validator that could not start would leave no verdicts to read. Below, at()
    // throws for a file the validator did not report, so an unjudged invoice cannot pass
    // unnoticed.
    ASSERT_TRUE(verdict.Ran) << verdict.Output;
    for (const TIssued& i : FIssued)
        EXPECT_TRUE(verdict.Broken.at(i.XmlFile).empty()) << i.Name << " breaks the rules:\n"
                                                          << verdict.Output << "\n"
                                                          << i.Xml.substr(0, 3000);
}

// Replaces the service that SetUp started with one under a Romanian locale, then checks one amount
// large enough to show both the thousands and the decimal separator.
TEST_F(InvoiceDocumentsTest, PdfAmountsTakeTheSeparatorsOfTheServicesLocale) {
    // The service's unit names a Romanian locale; the service keeps the C
    // library's own locale at "C" all the same.
    const TCompiledLocale ro("ro_RO", LC_NUMERIC);
    ASSERT_TRUE(ro.Ok()) << ro.Why();
    // Keeps number reading and printing in this process independent of the locale just prepared.
    // Only the service is meant to use Romanian separators.
    std::setlocale(LC_NUMERIC, "C");
    // The store still points at the first service's database, so it is closed before that service
    // stops and opened again on the new one's Home().
    TSalesStore::ResetForTests();
    ASSERT_EQ(FSvc->Stop(), 0);
    TServiceOptions opt;
    // LOCPATH is where glibc looks for compiled locales. It is passed on so that the service can
    // find ro_RO.UTF-8 even if the system has not installed it.
    opt.Env = {{"LC_ALL", "ro_RO.UTF-8"}, {"LOCPATH", std::getenv("LOCPATH")}};
    FSvc = std::make_unique<TServiceProcess>(opt);
    ASSERT_TRUE(FSvc->Start()) << FSvc->Diagnostics();
    TSalesStore::Init(FSvc->Home() + "/kestrova_sales.sqlite3");
    // The user, settings and rate are entered again for the new service, limited to what a single
    // invoice needs. No series is set.
    TSalesStore::CreateSaleUser("ana", "p1", "User");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"company_denumire", "Magazin Exemplu SRL"},
             {"company_cui", "12345678"},
             {"company_platitor_tva", "da"},
             {"company_judet_id", std::to_string(kCluj)},
             {"company_localitate_id", std::to_string(kClujNapoca)}})
        TSalesStore::SetSetting(key, value);
    TSalesStore::CreateTvaRate("TVA 21", 21, "A", "S", "", "", 1);
    auto login = FSvc->Post("/sale/login", json{{"username", "ana"}, {"password", "p1"}}.dump());
    ASSERT_EQ(login.Status, 200) << login.Body;
    FAuth = {{"X-Sale-Token", login.Json().value("token", "")}};

    // Has no clientId: the buyer is described by fields in the request itself, which is also
    // accepted.
    const auto r = Post("/sale/invoices/create",
                        json{{"invoiceType", "380"},
                             {"buyerDenumire", "Client SRL"},
                             {"buyerJudetId", kCluj},
                             {"buyerLocalitateId", kClujNapoca},
                             {"lines", json::array({Line("Cafea", 1, 1486.75, "A")})}});
    ASSERT_EQ(r.Status, 200) << r.Body;
    const auto pdf = FSvc->Get(
        "/sale/invoices/report/pdf?id=" + std::to_string(r.Json()["id"].get<int>()), FAuth);
    ASSERT_EQ(pdf.Status, 200) << pdf.Body;
    const auto lines = PdfLines(TPdfProbe(pdf.Body, "documents_romanian_separators").Text());
    // The text is compared directly, since Cents reads only the "C" style. Grouping uses the dot
    // and decimals the comma, the reverse of what the first test's service prints.
    EXPECT_TRUE(HasLine(lines, "TOTAL DE PLATA: 1.486,75 lei"));
    EXPECT_FALSE(HasLine(lines, "1,486.75"));
}

}  // namespace
