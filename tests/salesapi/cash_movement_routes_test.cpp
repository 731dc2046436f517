// The cash disposition routes and the cash register book, called in process
// on a migrated database: what is stored from a create body, what the journal
// keeps of it, the list, one movement, its PDF and the book of a till.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/OpsJournal.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "salesapi/CashMovementRoutes.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "support/SaleRouteFixture.h"

using namespace kv;

namespace {

// Calls the cash disposition routes and the cash register book with a running journal and a fake
// PDF builder. Post() creates a movement and Get() reads, both as the cashier by default; Move()
// creates through the route and then rewrites the stored time, so the book's periods can be tested
// with known dates. Journal() gives the journal's text after a flush. The builder notes its
// arguments in FPdfArgs, or throws while FPdfFails is set, which shows both what the route hands
// over and how it reports a failure.
class CashMovementRoutesTest : public kvtest::TSaleRouteFixture {
protected:
    // The services take the journal by address, so it is started before any route can write to it,
    // and it must stay alive as long as the routes are called.
    void SetUp() override {
        TSaleRouteFixture::SetUp();
        FJournal.Start(nullptr);
        TSalesApiServices services;
        services.OpsJournal = &FJournal;
        // The lambda captures this and not a copy of the flag, so a test can make the builder fail
        // after the routes are registered.
        services.BuildCashDispositionPdf = [this](const TCashMovement& m,
                                                  const std::string& supplier,
                                                  const std::string& client) -> std::string {
            if (FPdfFails) throw std::runtime_error("pagina nu incape");
            FPdfArgs = {std::to_string(m.ID), supplier, client};
            return "%PDF-1.5 dispozitie";
        };
        RegisterSalesApiRoutes(FRoutes, services, FSessions);
    }
    // The journal is stopped first, while everything the base has set up still stands.
    void TearDown() override {
        FJournal.Stop();
        TSaleRouteFixture::TearDown();
    }

    // An empty token stands for the cashier here, so a request without any token cannot be made
    // through this method; the 401 check uses Call() directly.
    THttpResponse Post(const std::string& body, const std::string& token = "") {
        return Call("/sale/cash-movements/create", token.empty() ? FCashier : token, body);
    }
    THttpResponse Get(const std::string& path, const std::map<std::string, std::string>& params) {
        return Call(path, FCashier, "", "GET", params);
    }
    // A movement stamped with a chosen time.
    int32_t Move(const std::string& tip, const std::string& till, double suma,
                 const std::string& at, bool exceptie = false) {
        const auto r = Post(TJson{
            {"tip", tip},
            {"idCasaMarcat", till},
            {"suma", suma},
            {"explicatie", "motiv " + at},
            {"exceptieRegistruCasa",
             exceptie}}.dump());
        EXPECT_EQ(r.Status, 200) << r.Body;
        // Create stamps the movement itself and takes no time from the body, so the row is changed
        // afterwards, found by the id from the reply.
        const int32_t id = Json(r)["id"].get<int32_t>();
        Exec("UPDATE cash_movements SET created_at = '" + at +
             "' WHERE id = " + std::to_string(id));
        return id;
    }
    // The flush has to come before the read, or entries not yet written out would be missing from
    // the text.
    std::string Journal() {
        FJournal.Flush();
        std::string text;
        ReadFile(OpsJournalFilePath(), text);
        return text;
    }

    // Read at each build, so it can be switched in the middle of a test.
    bool FPdfFails = false;
    // Movement id as text, supplier name and client name of the last build that did not throw.
    std::vector<std::string> FPdfArgs;
    TOpsJournal FJournal;
};

TEST_F(CashMovementRoutesTest, CreateStoresTheTrimmedLowerCasedTipAndTheTillAsReceived) {
    // The tip and the till are both sent with blanks around them, but only the tip is cleaned: "
    // Plata " is stored as "plata", while " A " keeps its blanks and so is a different till from
    // "A".
    const auto r = Post(R"({"tip":" Plata ","idCasaMarcat":" A ","suma":12.5,"furnizorId":3,
        "explicatie":"marfa","fiscalSuccess":true,"fiscalErrorMessage":"","fiscalCashBalance":80,
        "exceptieRegistruCasa":"da"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    const TJson reply = Json(r);
    // Walking the reply gives its members in the order received, so this comparison pins their
    // order as well as their names.
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "id", "createdAt", "username"}));
    EXPECT_EQ(reply["username"], "casier");
    const TCashMovement m = TSalesStore::GetCashMovement(reply["id"].get<int32_t>());
    EXPECT_EQ(m.Tip, "plata");
    EXPECT_EQ(m.IdCasaMarcat, " A ");
    EXPECT_DOUBLE_EQ(m.Suma, 12.5);
    EXPECT_EQ(m.FurnizorID, 3);
    EXPECT_TRUE(m.FiscalSuccess);
    EXPECT_DOUBLE_EQ(m.FiscalCashBalance, 80);
    // A text where a Boolean belongs takes the default.
    EXPECT_FALSE(m.ExceptieRegistruCasa);
    EXPECT_EQ(m.Username, "casier");
}

// The first rows are wrong in several members at once, and the answer names the first one checked.
// An unknown tip with an empty till and a zero sum is refused for its tip; with the tip put right,
// a blank till is refused before the sum is looked at. A sum sent as the text "5" is not converted
// and is refused like zero.
TEST_F(CashMovementRoutesTest, CreateRefusesInTheOrderOfItsChecks) {
    struct Case {
        std::string Body;
        int Status;
        std::string Error;
    };
    const std::vector<Case> cases = {
        {"[1]", 400, "JSON invalid in corpul cererii."},
        {R"({"tip":"retragere","idCasaMarcat":"","suma":0})", 400,
         "\"tip\" trebuie sa fie \"plata\" sau \"incasare\"."},
        {R"({"tip":"incasare","idCasaMarcat":"  ","suma":0})", 400, "\"idCasaMarcat\" lipseste."},
        {R"({"tip":"incasare","idCasaMarcat":"A","suma":0})", 400,
         "\"suma\" trebuie sa fie pozitiva."},
        {R"({"tip":"incasare","idCasaMarcat":"A","suma":-1})", 400,
         "\"suma\" trebuie sa fie pozitiva."},
        {R"({"tip":"incasare","idCasaMarcat":"A","suma":"5"})", 400,
         "\"suma\" trebuie sa fie pozitiva."},
    };
    for (const auto& c : cases) {
        const auto r = Post(c.Body);
        EXPECT_EQ(r.Status, c.Status) << c.Body;
        EXPECT_EQ(Json(r)["errorMessage"], c.Error) << c.Body;
    }
    // The body "{}" would fail the checks above, yet the answer is 401: the session is checked
    // before the body.
    EXPECT_EQ(Call("/sale/cash-movements/create", "", "{}").Status, 401);
    EXPECT_EQ(Call("/sale/cash-movements/create", FCashier, "", "GET").Status, 405);
    // A refused request leaves neither a row nor a journal entry.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements"), 0);
    EXPECT_EQ(Journal().find("cashmove.create"), std::string::npos);
}

TEST_F(CashMovementRoutesTest, JournalMasksTheRecipientsPersonalDataWhileGetDecryptsIt) {
    // The key has to be there first: a recipient's personal data is stored encrypted, and without
    // a key the create below would fail.
    TEncryptionStore::SetKeyText("cheia casei");
    const auto r = Post(R"({"tip":"plata","idCasaMarcat":"A","suma":40,"destinatarNume":"Ion Pop",
        "destinatarActIdentitate":"RX 123456","destinatarTelefon":"0722000111",
        "destinatarEmail":"  ","explicatie":"avans"})");
    ASSERT_EQ(r.Status, 200) << r.Body;
    const std::string journal = Journal();
    EXPECT_NE(journal.find("cashmove.create"), std::string::npos) << journal;
    for (const char* clear : {"RX 123456", "0722000111"})
        EXPECT_EQ(journal.find(clear), std::string::npos) << clear;
    // Name and explanation stay; a blank member is not masked.
    for (const char* kept : {"Ion Pop", "avans"})
        EXPECT_NE(journal.find(kept), std::string::npos) << kept;
    // Called directly to reach the blank values: a member that is empty or holds only blanks stays
    // as it was, and one with content becomes three stars. Both sides are parsed before comparing,
    // so spacing in the text does not count.
    const TJson body = TJson::parse(
        R"({"destinatarActIdentitate":"RX 1","destinatarTelefon":"","destinatarEmail":"  "})");
    EXPECT_EQ(TJson::parse(CashMovementJournalBody(body.dump(), body)),
              TJson::parse(R"({"destinatarActIdentitate":"***","destinatarTelefon":"",
                              "destinatarEmail":"  "})"));
    // A phone sent as a number is masked as well, so leaving out the quotes does not let it into
    // the journal in clear.
    const TJson asNumber = TJson::parse(R"({"destinatarTelefon":722000111})");
    EXPECT_EQ(TJson::parse(CashMovementJournalBody(asNumber.dump(), asNumber))["destinatarTelefon"],
              "***");

    // The masking touches only the journal's copy; the stored movement still gives back the full
    // values.
    const TJson got =
        Json(Get("/sale/cash-movements/get", {{"id", std::to_string(Json(r)["id"].get<int>())}}));
    EXPECT_EQ(got["destinatarActIdentitate"], "RX 123456");
    EXPECT_EQ(got["destinatarTelefon"], "0722000111");
    EXPECT_EQ(got["destinatarNume"], "Ion Pop");
}

TEST_F(CashMovementRoutesTest, WithoutAKeyARecipientPhoneStoresNothing) {
    // The phone alone is enough to need the key. The body is otherwise valid, so the failure comes
    // from the encryption and not from the route's own checks.
    const auto r =
        Post(R"({"tip":"plata","idCasaMarcat":"A","suma":1,"destinatarTelefon":"0722"})");
    EXPECT_EQ(r.Status, 500);
    // The route's own prefix is followed by the store's text, which names the key file; the path
    // is asked from the store and not written out here.
    EXPECT_EQ(Json(r)["errorMessage"],
              "Nu s-a putut inregistra dispozitia (date destinatar): Nicio cheie de criptare "
              "configurata (" +
                  TEncryptionStore::KeyFilePath() + " lipseste).");
    // The failed save leaves no movement without its phone behind, and nothing in the journal
    // claims that one was created.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements"), 0);
    EXPECT_EQ(Journal().find("cashmove.create"), std::string::npos);
}

TEST_F(CashMovementRoutesTest, ListCapsAtTwoHundredAndLeavesOutThePersonalData) {
    // The recursive query counts from 1 to 205 and writes the rows straight into the table, five
    // more than the list gives back. They all have the same time, so it is the id that puts 205 at
    // the front.
    Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
        "INSERT INTO cash_movements (tip, id_casa_marcat, suma, username, created_at) "
        "SELECT 'incasare', 'A', i, 'casier', '2026-01-01 10:00:00' FROM n");
    // A missing limit and one that is not a number both give 200 items; "x5" is not read as 5.
    for (const std::string limit : {"", "abc", "x5"}) {
        std::map<std::string, std::string> params;
        if (!limit.empty()) params["limit"] = limit;
        const TJson items = Json(Get("/sale/cash-movements/list", params))["items"];
        EXPECT_EQ(items.size(), 200u) << limit;
        EXPECT_EQ(items[0]["id"], 205) << "newest first";
    }
    const TJson one = Json(Get("/sale/cash-movements/list", {{"limit", "1"}}))["items"][0];
    std::vector<std::string> keys;
    for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
    // The recipient's name is listed, but the identity document, the phone and the email are left
    // to the route for a single movement.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "tip", "idCasaMarcat", "suma", "furnizorId", "clientId", "explicatie",
                        "destinatarNume", "fiscalSuccess", "fiscalErrorMessage",
                        "fiscalCashBalance", "exceptieRegistruCasa", "username", "createdAt"}));
}

// The movement keeps only the ids of its supplier and client; the names are looked up when it is
// read.
TEST_F(CashMovementRoutesTest, GetNamesThePartiesAndAGoneSupplierByItsId) {
    const int32_t furnizor = TSalesStore::CreateFurnizor("Lapte SRL", "", "", "", "", "", "");
    const int32_t client =
        TSalesStore::CreateClient("F", "Maria", "", "", "", "", "", 0, 0, "", "", "", 0, "");
    const auto r = Post(TJson{
        {"tip", "plata"},
        {"idCasaMarcat", "A"},
        {"suma", 9},
        {"furnizorId", furnizor},
        {"clientId",
         client}}.dump());
    const std::string id = std::to_string(Json(r)["id"].get<int>());
    TJson got = Json(Get("/sale/cash-movements/get", {{"id", id}}));
    EXPECT_EQ(got["furnizorDenumire"], "Lapte SRL");
    EXPECT_EQ(got["clientDenumire"], "Maria");
    // The whole reply, member by member in this order (the time aside).
    EXPECT_EQ(got["createdAt"].get<std::string>().size(), 19u);
    // The time comes from the clock and cannot be written into the expected text, so only its
    // length is checked and the member is taken out before the comparison.
    got.erase("createdAt");
    // The sum was sent as the integer 9 and comes back as 9.0, because it is kept as a floating
    // point number. The members without a value are present, as empty texts, zeros or false.
    EXPECT_EQ(got.dump(),
              R"({"success":true,"id":)" + id +
                  R"(,"tip":"plata","idCasaMarcat":"A","suma":9.0,"furnizorId":)" +
                  std::to_string(furnizor) + R"(,"clientId":)" + std::to_string(client) +
                  R"(,"furnizorDenumire":"Lapte SRL","clientDenumire":"Maria","explicatie":"",)"
                  R"("destinatarNume":"","destinatarActIdentitate":"","destinatarTelefon":"",)"
                  R"("destinatarEmail":"","fiscalSuccess":false,"fiscalErrorMessage":"",)"
                  R"("fiscalCashBalance":0.0,"exceptieRegistruCasa":false,"username":")" +
                  Json(r)["username"].get<std::string>() + R"("})");
    // The movement outlives its supplier: the id stays in it, and with no name left to find, the
    // reply shows the id after a "#".
    TSalesStore::DeleteFurnizor(furnizor);
    got = Json(Get("/sale/cash-movements/get", {{"id", id}}));
    EXPECT_EQ(got["furnizorDenumire"], "#" + std::to_string(furnizor));

    // A movement made without a supplier or client has no name members at all, unlike the other
    // empty members, which are sent empty.
    const int32_t bare = Move("incasare", "A", 3, "2026-01-01 10:00:00");
    got = Json(Get("/sale/cash-movements/get", {{"id", std::to_string(bare)}}));
    EXPECT_FALSE(got.contains("furnizorDenumire"));
    EXPECT_FALSE(got.contains("clientDenumire"));

    // Both routes treat an id that is not a number like a missing one, 400, and answer 404 for a
    // number that no movement has.
    for (const std::string path : {"/sale/cash-movements/get", "/sale/cash-movements/report/pdf"}) {
        auto bad = Get(path, {{"id", "abc"}});
        EXPECT_EQ(bad.Status, 400) << path;
        EXPECT_EQ(Json(bad)["errorMessage"], "\"id\" este obligatoriu.");
        bad = Get(path, {{"id", "999"}});
        EXPECT_EQ(bad.Status, 404) << path;
        EXPECT_EQ(Json(bad)["errorMessage"], "Dispozitia nu a fost gasita.");
    }
}

TEST_F(CashMovementRoutesTest, PdfIsOfferedUnderItsNameAndAFailingBuilderAnswers500) {
    const int32_t id = Move("incasare", "A", 3, "2026-01-01 10:00:00");
    // The file name carries the day of the request and not the movement's own, which Move() set to
    // another date.
    const std::string before = FormatDateTime(TClock::Now());
    auto r = Get("/sale/cash-movements/report/pdf", {{"id", std::to_string(id)}});
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.ContentType, "application/pdf");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(r.Body.rfind("%PDF-", 0), 0u);
    // No supplier nor client: both names are empty for the document.
    EXPECT_EQ(FPdfArgs, (std::vector<std::string>{std::to_string(id), "", ""}));
    // Cuts the year, month and day out of the formatted time and joins them: "2026-03-01 09:00:00"
    // would give "20260301".
    const std::string stamp = before.substr(0, 4) + before.substr(5, 2) + before.substr(8, 2);
    std::string header;
    for (const auto& [name, value] : r.Headers)
        if (name == "Content-Disposition") header = value;
    EXPECT_EQ(header.rfind("attachment; filename=\"Dispozitie_incasare_" + std::to_string(id) +
                               "_" + stamp + "_",
                           0),
              0u)
        << header;
    // The time of day in the name cannot be foreseen, so only the length is checked: after the id
    // come one underscore, 15 characters of date and time, of which the 8 digits of the date and
    // the underscore after it are already known from above, and 5 for the ending.
    EXPECT_EQ(header.size(), std::string("attachment; filename=\"Dispozitie_incasare_").size() +
                                 std::to_string(id).size() + 1 + 15 + 5);

    // The same movement has just given a PDF, so the failure can only come from the builder; its
    // text reaches the caller behind the route's prefix.
    FPdfFails = true;
    r = Get("/sale/cash-movements/report/pdf", {{"id", std::to_string(id)}});
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(Json(r)["errorMessage"], "Eroare la generarea PDF-ului: pagina nu incape");
}

TEST_F(CashMovementRoutesTest, CashRegisterBookOfAPeriod) {
    // The book counts 100 in, 30 out and 20 in, so its balance runs 100, 70, 90, with 120 received
    // and 30 paid. The 500 would have pushed it far below zero if the exception were counted.
    Move("incasare", "A", 100, "2026-03-01 09:00:00");
    Move("plata", "A", 30, "2026-03-01 12:00:00");
    Move("plata", "A", 500, "2026-03-01 13:00:00", true);  // listed, outside the book
    Move("incasare", "A", 20, "2026-03-02 08:00:00");
    EXPECT_EQ(Json(Get("/sale/cash-movements/list", {}))["items"].size(), 4u);

    TJson book = Json(Get("/sale/cash-register", {{"idCasaMarcat", "A"}}));
    std::vector<std::string> keys;
    for (auto it = book.begin(); it != book.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "items", "soldInitial", "soldFinal",
                                              "totalIncasari", "totalPlati", "cashByZReport"}));
    ASSERT_EQ(book["items"].size(), 3u);
    EXPECT_EQ(book["items"][1]["sursa"], "dispozitie");
    // Each line carries the balance after it: the second is the payment of 30, so 100 - 30 = 70.
    EXPECT_DOUBLE_EQ(book["items"][1]["sold"].get<double>(), 70);
    EXPECT_DOUBLE_EQ(book["soldFinal"].get<double>(), 90);
    EXPECT_DOUBLE_EQ(book["totalIncasari"].get<double>(), 120);
    EXPECT_DOUBLE_EQ(book["totalPlati"].get<double>(), 30);

    // After every entry: nothing in the period, both balances the last one.
    book = Json(Get("/sale/cash-register", {{"idCasaMarcat", "A"}, {"dateFrom", "2026-04-01"}}));
    EXPECT_TRUE(book["items"].empty());
    EXPECT_DOUBLE_EQ(book["soldInitial"].get<double>(), 90);
    EXPECT_DOUBLE_EQ(book["soldFinal"].get<double>(), 90);
    EXPECT_DOUBLE_EQ(book["totalIncasari"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(book["totalPlati"].get<double>(), 0);

    // A cash sale on the last day: a date-only end stops the book's items
    // before that day, while the cash per Z report takes the whole day.
    Exec(
        "INSERT INTO sales_receipts (username, total, fiscal_status, id_casa_marcat, "
        "emite_bon_fiscal, created_at) VALUES ('casier', 15, 'completed', 'A', 1, "
        "'2026-03-02 09:00:00')");
    // The payment finds its receipt through the last inserted row id, so this statement has to
    // follow the receipt's insert directly; another insert in between would tie it to the wrong
    // row. Payment mode 1 counts as cash in the totals below.
    Exec(
        "INSERT INTO sales_receipt_payments (receipt_id, payment_mode_id, amount, "
        "tendered_amount) VALUES (last_insert_rowid(), 1, 15, 15)");
    book = Json(Get("/sale/cash-register", {{"idCasaMarcat", "A"}, {"dateTo", "2026-03-02"}}));
    // Only the two movements of the first of March remain, 100 - 30 = 70. The 20 received at 08:00
    // and the sale at 09:00 on the end day are both left out of the items, while the sale's 15
    // still counts in the cash per Z report.
    ASSERT_EQ(book["items"].size(), 2u);
    EXPECT_DOUBLE_EQ(book["soldFinal"].get<double>(), 70);
    ASSERT_EQ(book["cashByZReport"].size(), 1u);
    EXPECT_EQ(book["cashByZReport"][0]["receiptCount"], 1);
    EXPECT_DOUBLE_EQ(book["cashByZReport"][0]["totalCash"].get<double>(), 15);
    // The receipt belongs to no closing yet, so its group is open and has report number 0.
    EXPECT_EQ(book["cashByZReport"][0]["inchisa"], false);
    // A line of the book and a till's cash, member by member in this order.
    EXPECT_EQ(book["cashByZReport"][0],
              TJson::parse(R"({"idCasaMarcat":"A","nrRaportZ":0,"inchisa":false,)"
                           R"("receiptCount":1,"totalCash":15})"));
    // The first line starts from an opening balance of zero, so its balance equals its own sum,
    // 100.
    const TJson& first = book["items"][0];
    std::vector<std::string> lineKeys;
    for (auto it = first.begin(); it != first.end(); ++it) lineKeys.push_back(it.key());
    EXPECT_EQ(lineKeys, (std::vector<std::string>{"createdAt", "tip", "suma", "referinta",
                                                  "idCasaMarcat", "username", "sursa", "sold"}));
    EXPECT_EQ(first["createdAt"], "2026-03-01 09:00:00");
    EXPECT_EQ(first["tip"], "incasare");
    EXPECT_DOUBLE_EQ(first["suma"].get<double>(), 100);
    EXPECT_EQ(first["idCasaMarcat"], "A");
    EXPECT_NE(first["username"], "");
    EXPECT_DOUBLE_EQ(first["sold"].get<double>(), 100);
}

}  // namespace
